#!/bin/busybox sh
# busybox's ash, checked as dash, the POSIX shell nearest it.
# shellcheck shell=dash
# /init of the test machine: a Linux guest whose /dev/ttyUSB1 is an emulated FTDI adapter driven
# by the kernel's usbserial and ftdi_sio (in the one-adapter guest, a cdc_acm port later:
# acm_scenarios.sh; in the chips' guest, the chips' ports: chip_scenarios.sh). It runs ttycmd in the
# scenarios of its guest kind (ttycmd_guest=two, one or chips on the kernel command line), as
# the list /etc/scenarios names them (run_listed), prints each one's results on the console
# between markers, and powers off.
#
# It speaks the console protocol that guest_console.h describes (markers, sections, and the
# orders the host acts on); say() prints a marker.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts

say() { echo "@@ $*"; }

# load_module NAME [PARAMETER...]: plain .ko, or .ko.xz on kernels that ship them so.
load_module() {
    for file in /lib/modules/$1.ko /lib/modules/$1.ko.xz; do
        [ -e "$file" ] || continue
        shift
        insmod "$file" "$@" || { say note "insmod $file failed"; return 1; }
        return 0
    done
    say note "no module $1"
    return 1
}

# The modules of /etc/modules (tests/usb_serial/modules), in its order, but for the gadget's
# controller and the gadget: the ACM scenarios load them (and unload the gadget) themselves.
while read -r module; do
    case $module in '' | '#'* | dummy_hcd | g_serial) continue ;; esac
    load_module "$module"
done </etc/modules

guest=
read -r cmdline </proc/cmdline
for word in $cmdline; do
    case $word in ttycmd_guest=*) guest=${word#*=} ;; esac
done
say machine "$(uname -m)"
# The host controller usb1 hangs from (xhci-pci registered it when it was loaded): QEMU makes
# its adapters' serial numbers of its PCI address, which differs from board to board.
controller=$(readlink -f /sys/bus/usb/devices/usb1/..)
say usb1_controller "$controller"
say usb1_controller_class "$(cat "$controller/class" 2>/dev/null)"
say usb1_controller_driver "$(basename "$(readlink "$controller/driver")")"

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails when time is up.
wait_for() {
    tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}
# The usb-serial bus lists the port before devtmpfs has made its node: wait for both.
plugged() { [ -e /sys/bus/usb-serial/devices/"$1" ] && [ -c /dev/"$1" ]; }
unplugged() { [ ! -e /sys/bus/usb-serial/devices/"$1" ]; }
printed() { [ -e "$2" ] && [ "$(wc -c <"$2")" -ge "$1" ]; }
centiseconds() { read -r up _ </proc/uptime && echo "${up%.*}${up#*.}"; }

# start NAME ARGS...: ttycmd in the background, its output in /tmp/NAME.out and /tmp/NAME.err,
# and a watchdog that kills it if it is still running after 40 s (a hang, not a slow run). Its
# output may not pass 4 MiB (a run that spins on empty reads gets SIGXFSZ, not the guest's RAM).
start() {
    name=$1
    shift
    (ulimit -f 8192 && exec ttycmd "$@") >/tmp/"$name".out 2>/tmp/"$name".err &
    pid=$!
    (sleep 40 && kill -9 $pid) 2>/dev/null &
    watchdog=$!
}
# finish: waits for ttycmd and reports its exit status and output (the first 256 KiB of each).
finish() {
    wait "$pid"
    status=$?
    ended=$(centiseconds)
    kill "$watchdog" 2>/dev/null
    say status $status
    for stream in stdout:out stderr:err; do
        file=/tmp/$name.${stream#*:}
        say "${stream%:*}_bytes" $(($(wc -c <"$file")))
        say ${stream%:*}
        head -c 262144 "$file" | base64
    done
}

# Two commands, the second of which the device answers with the run's 9999 empty lines.
exchange() {
    say begin exchange
    start exchange "ECHO over USB" BYE
    finish
    say end exchange
}

# The port set first so that every flag and character ttycmd sets has the other value, and a
# few that ttycmd leaves alone (crtscts, -hupcl, erase) differ from its defaults; stty shows what
# ttycmd left. -clocal does not hold up the open: stty and ttycmd both open without waiting.
settings() {
    say begin settings
    line_mode_run settings
    say end settings
}
# line_mode_run NAME: the settings' run, reported as scenario NAME: line_preset, ttycmd, and
# line_after.
line_mode_run() {
    line_preset
    start "$1" BYE
    finish
    line_after
}
line_preset() {
    stty -F /dev/ttyUSB1 9600 cs7 parenb -parodd cstopb -cread -clocal crtscts -hupcl \
        -ignbrk -ignpar -icrnl -ixon -ixoff -ixany inlcr igncr istrip brkint \
        opost onlcr ocrnl -icanon echo echoe isig iexten \
        eof ^B intr ^C min 5 erase ^H
    say stty_before
    stty -a -F /dev/ttyUSB1 2>/dev/null
}
line_after() {
    say stty_after
    stty -a -F /dev/ttyUSB1 2>/dev/null
}

# The adapter pulled while ttycmd waits for more replies; then plugged in again.
unplug_read() {
    say begin unplug_read
    start unplug_read ID
    # Unplugged only once ttycmd has printed the reply and the empty line of its CR (40 bytes in
    # all), and so waits for more: a hang-up drops what the port had not handed out yet.
    wait_for 30 printed 40 /tmp/unplug_read.out || say note "the reply to ID never came"
    asked=$(centiseconds)
    say unplug
    finish
    say gone_after_cs $((ended - asked))
    wait_for 30 unplugged ttyUSB1 || say note "ttyUSB1 was still there"
    say end unplug_read
    say plug
    wait_for 30 plugged ttyUSB1 || say note "ttyUSB1 did not come back"
}

# 2000 commands of 252 bytes, the longest a command can be, that the device takes without an
# answer, one a line.
long_commands() {
    yes "EMPTY 0 $(printf '%244s' '' | tr ' ' x)" | head -n 2000
}

# The adapter pulled while ttycmd is still sending the long commands.
unplug_write() {
    say begin unplug_write
    saved_ifs=$IFS
    IFS='
'
    # shellcheck disable=SC2046 # split on purpose, at the newlines of IFS: one argument a command
    set -- $(long_commands)
    IFS=$saved_ifs
    say commands $#
    say unplug_after 16384
    start unplug_write "$@"
    finish
    say end unplug_write
}

# RAW 13, at which the device sends XOFF (0x13) and reads on, then 60 of the long commands (15 KB,
# well beyond what a driver holds), which it takes without answering.
xoff_commands() {
    echo "RAW 13"
    long_commands | head -n 60
}
# xoff_run NAME SENT [FILE]: ttycmd on xoff_commands (but for the first xoff_sent of them, which
# another program sent), and whether the device's XOFF paused its output (xoff_paused):
# `SENT BYTES FILE` succeeds once the port has sent that many bytes of them. Where
# the XOFF does not pause ttycmd, all of the commands reach the device; where it does, they never
# do. 20 s is long enough that only a pause reaches it: unpaused, they are out in a fraction of a
# second, on USB as on QEMU's 16550. Then ttycmd is killed.
xoff_run() {
    total=$(xoff_commands | wc -c)
    saved_ifs=$IFS
    IFS='
'
    # shellcheck disable=SC2046 # split on purpose, at the newlines of IFS: one argument a command
    set -- "$1" "$2" "$3" $(xoff_commands | tail -n +$((1 + ${xoff_sent:-0})))
    IFS=$saved_ifs
    scenario=$1 sent=$2 file=$3
    shift 3
    say commands $(($# + ${xoff_sent:-0}))
    say commands_bytes "$total"
    start "$scenario" "$@"
    if wait_for 20 "$sent" "$total" "$file"; then
        say xoff_paused no
    else
        say xoff_paused yes
    fi
    kill -9 $pid
    finish
}

# The USB device a tty belongs to: the nearest ancestor of its sysfs device holding idVendor.
usb_device_of() {
    dir=$(readlink -f /sys/class/tty/"$1"/device)
    while [ -n "$dir" ] && [ ! -e "$dir/idVendor" ]; do dir=${dir%/*}; done
    echo "$dir"
}

# describe_port NAME: what sysfs says of a port, which ttycmd's listing of the ports present is
# made of: its USB device's strings and the driver bound to it.
describe_port() {
    usb=$(usb_device_of "$1")
    say "$1"_usb_device "$usb"
    for attribute in manufacturer product serial; do
        say "$1"_$attribute "$(cat "$usb/$attribute" 2>/dev/null)"
    done
    say "$1"_driver "$(basename "$(readlink /sys/class/tty/"$1"/device/driver)")"
}

# A machine with a single adapter: it is ttyUSB0, and there is no ttyUSB1.
no_adapter() {
    say begin no_adapter
    # shellcheck disable=SC2046 # the ports' names, a word each, on the one line
    say adapters $(ls /sys/bus/usb-serial/devices)
    describe_port ttyUSB0
    start no_adapter ID
    finish
    say end no_adapter
}

# report_wire NAME: what the device read in scenario NAME (/tmp/NAME.wire), in the report: its
# size, then its first 256 KiB in base64.
report_wire() {
    say wire_bytes $(($(wc -c </tmp/"$1".wire)))
    say wire
    head -c 262144 /tmp/"$1".wire | base64
}
# carrier_start NAME: the port at /dev/ttyUSB1 left with clocal off, where no carrier is seen,
# and ttycmd started on it. An open that waits for the carrier would wait there; ttycmd's line
# settings, clocal among them, must be on the port all the same (open_waited no).
clocal_word() { stty -a -F /dev/ttyUSB1 2>/dev/null | tr ' ' '\n' | grep -x -e clocal -e -clocal; }
line_set() { [ "$(clocal_word)" = clocal ]; }
carrier_start() {
    stty -F /dev/ttyUSB1 -clocal
    say clocal_before "$(clocal_word)"
    start "$1" "ECHO carrier" BYE
    if wait_for 30 line_set; then
        say open_waited no
    else
        say open_waited "ttycmd had not set the line 30 s after it started"
    fi
}

# unplug_while_writing NAME WIRE UNPLUG: ttycmd started on the long commands, and the command
# UNPLUG run once the device has read 16384 bytes of them (WIRE), so that ttycmd's writes wait
# for room when the device goes. Reported besides the run: the port's closing_wait, and when
# (from the scenario's start) the unplug was asked for and ttycmd ended (unplugged_cs,
# closed_cs): a close that waited for the gone device's output would end a closing_wait late.
unplug_while_writing() {
    began_writing=$(centiseconds)
    say closing_wait_cs "$(closing_wait /dev/ttyUSB1)"
    saved_ifs=$IFS
    IFS='
'
    # shellcheck disable=SC2046 # split on purpose, at the newlines of IFS: one argument a command
    set -- "$1" "$2" "$3" $(long_commands)
    IFS=$saved_ifs
    scenario=$1 wire=$2 unplug=$3
    shift 3
    say commands $#
    start "$scenario" "$@"
    wait_for 30 printed 16384 "$wire" || say note "the device read less than 16384 bytes"
    asked=$(centiseconds) # before the unplug, which ttycmd's exit may come before the end of
    $unplug
    say unplugged_cs $((asked - began_writing))
    finish
    say closed_cs $((ended - began_writing))
}

# The one-adapter guest's ACM scenarios need the gadget (acm_setup) once; where it cannot be had
# they are left out, and the kernel's last lines say why.
acm_state=
acm_ready() {
    if [ -z "$acm_state" ]; then
        acm_state=ready
        # shellcheck source=acm_scenarios.sh
        if ! { . /bin/acm_scenarios.sh && acm_setup; }; then
            acm_state=failed && dmesg | tail -30
        fi
    fi
    [ $acm_state = ready ]
}

# run_scenario NAME: one scenario of the list. The chips' are a step for a chip (cp210x_settings:
# chip_settings cp210x, chip_scenarios.sh), the 16550's in uart_scenarios.sh, the ACM ones in
# acm_scenarios.sh after acm_ready; every other is the function of its name.
run_scenario() {
    if [ "$guest" = chips ]; then
        chip=${1%%_*}
        "chip_${1#"${chip}"_}" "$chip"
        return
    fi
    # shellcheck source=uart_scenarios.sh
    case $1 in
    acm_*) acm_ready && $1 ;;
    uart_*) [ -n "$uart_loaded" ] || { . /bin/uart_scenarios.sh && uart_loaded=yes; } && $1 ;;
    *) $1 ;;
    esac
}

# The scenarios of this guest, in the order of the list it ships (tests/usb_serial/scenarios, as
# /etc/scenarios): each row's name, its guest, and its machines (every, or pc: the amd64 guest
# alone).
listed_scenarios() {
    machine=every
    [ "$(uname -m)" != x86_64 ] || machine=pc
    awk -F' [|] ' -v guest="$guest" -v machine=$machine '/^[a-z0-9_]+ [|] / &&
        $2 == guest && ($3 == "every" || $3 == machine) { print $1 }' /etc/scenarios
}
run_listed() {
    for scenario in $(listed_scenarios); do run_scenario "$scenario"; done
}

case $guest in
two)
    if wait_for 30 plugged ttyUSB1; then
        say ready_cs "$(centiseconds)"
        say kernel "$(dmesg | grep 'attached to ttyUSB1')"
        say ttyUSB1_at "$(readlink -f /sys/bus/usb-serial/devices/ttyUSB1)"
        say ttyUSB1_driver "$(basename "$(readlink /sys/bus/usb-serial/devices/ttyUSB1/driver)")"
        run_listed
    else
        say note "no ttyUSB1 after 30 s"
        dmesg | tail -30
    fi
    ;;
one)
    if wait_for 30 plugged ttyUSB0; then
        say ready_cs "$(centiseconds)"
        say kernel "$(dmesg | grep 'attached to ttyUSB0')"
        run_listed
    else
        say note "no ttyUSB0 after 30 s"
        dmesg | tail -30
    fi
    ;;
chips)
    # The USB-serial chips' gadgets (chip_scenarios.sh) on dummy_hcd, with QEMU's FTDI adapter
    # at ttyUSB0.
    if wait_for 30 plugged ttyUSB0; then
        say ready_cs "$(centiseconds)"
        # shellcheck source=chip_scenarios.sh
        . /bin/chip_scenarios.sh && load_module dummy_hcd && run_listed
    else
        say note "no ttyUSB0 after 30 s"
        dmesg | tail -30
    fi
    ;;
*)
    say note "unknown guest '$guest'"
    ;;
esac
say poweroff
poweroff -f
