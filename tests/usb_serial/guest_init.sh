#!/bin/busybox sh
# /init of the test machine: a Linux guest whose /dev/ttyUSB1 is an emulated FTDI adapter driven
# by the kernel's usbserial and ftdi_sio. It runs ttycmd in the scenarios of its guest kind
# (ttycmd_guest=two or one on the kernel command line), prints each one's results on the
# console between markers, and powers off.
#
# The console protocol, read by usb_serial_guest on the host (every marker line starts "@@ "):
#   @@ begin NAME / @@ end NAME   one scenario's results; the wire bytes the host saw until
#                                 "end" belong to it
#   @@ KEY VALUE                  one result (status, gone_after_cs, ...)
#   @@ SECTION                    the lines up to the next marker: stdout and stderr in base64,
#                                 stty output as it is
#   @@ unplug                     the host unplugs the adapter at ttyUSB1 now
#   @@ unplug_after BYTES         ... once that many bytes of this scenario reached it
#   @@ plug                       the host plugs it in again (same port, same device)
#   @@ poweroff                   every scenario has run
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts

say() { echo "@@ $*"; }

# The modules of /etc/modules (tests/usb_serial/modules), in its order; plain .ko, or .ko.xz on
# kernels that ship them so.
while read -r module; do
    case $module in '' | '#'*) continue ;; esac
    for file in /lib/modules/$module.ko /lib/modules/$module.ko.xz; do
        [ -e "$file" ] && { insmod "$file" || say note "insmod $file failed"; }
    done
done </etc/modules

guest=
for word in $(cat /proc/cmdline); do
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
plugged() { [ -e /sys/bus/usb-serial/devices/$1 ] && [ -c /dev/$1 ]; }
unplugged() { [ ! -e /sys/bus/usb-serial/devices/$1 ]; }
printed() { [ -e "$2" ] && [ "$(wc -c <"$2")" -ge "$1" ]; }
centiseconds() { read -r up _ </proc/uptime && echo "${up%.*}${up#*.}"; }

# start NAME ARGS...: ttycmd in the background, its output in /tmp/NAME.out and /tmp/NAME.err,
# and a watchdog that kills it if it is still running after 40 s (a hang, not a slow run). Its
# output may not pass 4 MiB (a run that spins on empty reads gets SIGXFSZ, not the guest's RAM).
start() {
    name=$1
    shift
    (ulimit -f 8192 && exec ttycmd "$@") >/tmp/$name.out 2>/tmp/$name.err &
    pid=$!
    (sleep 40 && kill -9 $pid) 2>/dev/null &
    watchdog=$!
}
# finish: waits for ttycmd and reports its exit status and output (the first 256 KiB of each).
finish() {
    wait $pid
    status=$?
    kill $watchdog 2>/dev/null
    say status $status
    for stream in stdout:out stderr:err; do
        file=/tmp/$name.${stream#*:}
        say ${stream%:*}_bytes $(wc -c <$file)
        say ${stream%:*}
        head -c 262144 $file | base64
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
    stty -F /dev/ttyUSB1 9600 cs7 parenb -parodd cstopb -cread -clocal crtscts -hupcl \
        -ignbrk -ignpar -icrnl -ixon -ixoff -ixany inlcr igncr istrip brkint \
        opost onlcr ocrnl -icanon echo echoe isig iexten \
        eof ^B intr ^C min 5 erase ^H
    say stty_before
    stty -a -F /dev/ttyUSB1 2>/dev/null
    start settings BYE
    finish
    say stty_after
    stty -a -F /dev/ttyUSB1 2>/dev/null
    say end settings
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
    now=$(centiseconds)
    say gone_after_cs $((now - asked))
    wait_for 30 unplugged ttyUSB1 || say note "ttyUSB1 was still there"
    say end unplug_read
    say plug
    wait_for 30 plugged ttyUSB1 || say note "ttyUSB1 did not come back"
}

# The adapter pulled while ttycmd is still sending: 2000 commands of 252 bytes, the longest a
# command can be, that the device takes without an answer.
unplug_write() {
    say begin unplug_write
    command="EMPTY 0 $(printf '%244s' '' | tr ' ' x)"
    saved_ifs=$IFS
    IFS='
'
    set -- $(yes "$command" | head -n 2000)
    IFS=$saved_ifs
    say commands $#
    say unplug_after 16384
    start unplug_write "$@"
    finish
    say end unplug_write
}

# The USB device a tty belongs to: the nearest ancestor of its sysfs device holding idVendor.
usb_device_of() {
    dir=$(readlink -f /sys/class/tty/$1/device)
    while [ -n "$dir" ] && [ ! -e "$dir/idVendor" ]; do dir=${dir%/*}; done
    echo "$dir"
}

# A machine with a single adapter: it is ttyUSB0, and there is no ttyUSB1. What sysfs says of
# ttyUSB0 is what ttycmd's listing of the ports present is made of.
no_adapter() {
    say begin no_adapter
    say adapters $(ls /sys/bus/usb-serial/devices)
    usb=$(usb_device_of ttyUSB0)
    say ttyUSB0_usb_device "$usb"
    for attribute in manufacturer product serial; do
        say ttyUSB0_$attribute "$(cat "$usb/$attribute" 2>/dev/null)"
    done
    say ttyUSB0_driver "$(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver)")"
    start no_adapter ID
    finish
    say end no_adapter
}

case $guest in
two)
    if wait_for 30 plugged ttyUSB1; then
        say ready_cs $(centiseconds)
        say kernel "$(dmesg | grep 'attached to ttyUSB1')"
        say ttyUSB1_at "$(readlink -f /sys/bus/usb-serial/devices/ttyUSB1)"
        say ttyUSB1_driver "$(basename "$(readlink /sys/bus/usb-serial/devices/ttyUSB1/driver)")"
        exchange
        settings
        unplug_read
        unplug_write
    else
        say note "no ttyUSB1 after 30 s"
        dmesg | tail -30
    fi
    ;;
one)
    if wait_for 30 plugged ttyUSB0; then
        say ready_cs $(centiseconds)
        say kernel "$(dmesg | grep 'attached to ttyUSB0')"
        no_adapter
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
