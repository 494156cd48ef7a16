# shellcheck shell=dash # sourced by guest_init.sh, under busybox's ash
# The scenarios on cdc_acm, sourced by the one-adapter PC guest's /init (guest_init.sh), whose
# helpers (say, start, finish, wait_for, carrier_start, unplug_while_writing, xoff_run, ...)
# they use. Only the PC guest carries the gadget's device, so only its guest carries this file.
#
# The second driver family, cdc_acm, on a USB device the guest makes itself: dummy_hcd joins a
# host controller and a device controller in software, the g_serial gadget offers one ACM
# function on it, whose device side is /dev/ttyGS0, and the host side's cdc_acm binds it as
# /dev/ttyACM0. A link puts that at /dev/ttyUSB1, as a udev rule would. The simulated device
# (gadget_device) plays on ttyGS0, one fresh device a scenario, and keeps what it read in
# /tmp/NAME.wire; the scenario reports it in base64 (wire_bytes, wire).
acm_plugged() {
    [ -c /dev/ttyACM0 ] && [ -c /dev/ttyGS0 ] && [ -e /sys/class/tty/ttyACM0/device/driver ]
}
acm_unplugged() { [ ! -e /sys/class/tty/ttyACM0 ]; }
gadget_unloaded() { ! grep -q '^g_serial ' /proc/modules; }

# gadget_plug: loads the gadget, with strings of its own, waits for both ends of the port, and
# sets the gadget's tty raw (gadget_raw) while the host does not see it.
gadget_plug() {
    if ! { load_module g_serial iManufacturer=ttycmd 'iProduct="ACM gadget"' iSerialNumber=ACM0001 &&
        wait_for 30 acm_plugged; }; then
        say note "no ttyACM0 and ttyGS0 30 s after g_serial"
        return 1
    fi
    gadget_raw_unseen
}
# gadget_unplug, then gadget_unplugged: unloads the gadget, which hangs up both ends of the port.
# The unload waits until ttyGS0 is closed, which the device does on the hang-up.
gadget_unplug() {
    rmmod g_serial &
    unloading=$!
}
gadget_unplugged() {
    if ! { wait_for 30 gadget_unloaded && wait "$unloading"; }; then
        say note "g_serial is still loaded"
    fi
    wait_for 30 acm_unplugged || say note "ttyACM0 was still there"
}

# device_start NAME [READ_LIMIT]: the device on ttyGS0; returns once it listens.
device_start() {
    rm -f /tmp/"$1".wire
    gadget_device /dev/ttyGS0 /tmp/"$1".wire ${2:+"$2"} &
    device=$!
    wait_for 30 test -e /tmp/"$1".wire || say note "the device did not start"
}
# device_stop NAME: ends the device (it has ended itself if the line hung up) and reports what it
# read.
device_stop() {
    kill "$device" 2>/dev/null
    wait "$device" 2>/dev/null # no "Terminated" amid the report
    report_wire "$1"
}

# The gadget's tty echoes by default, and in acm_carrier the commands wait in the host's driver
# until the device opens ttyGS0: they reach the tty as the open starts its transfers, before the
# device could set it raw, and an echo would come back to ttycmd as replies. So the line mode is
# set once the gadget is loaded, read back, and kept by the gadget's tty driver for every later
# open until the gadget is unloaded (gadget_device checks it at each). An open of ttyGS0 while
# the gadget is configured tells the host of a carrier, which acm_carrier must not find; so the
# host takes the gadget's configuration away first (its USB device's authorized 0: the function
# forgets its port, and ttyACM0 goes) and gives it back once the tty is raw: that open told no
# one. Setting it and loading the gadget again instead loses the line mode on some kernels
# (Debian's 6.1.0-50 starts a loaded gadget's tty at its defaults again).
gadget_raw() {
    stty -F /dev/ttyGS0 raw -echo 2>/dev/null || return 1
    # shellcheck disable=SC2020 # the spaces and the semicolons both become newlines
    words=$(stty -a -F /dev/ttyGS0 2>/dev/null | tr ' ;' '\n\n')
    for word in -echo -icanon -isig -icrnl -opost; do
        echo "$words" | grep -qx -e "$word" || return 1
    done
}
# The write to authorized returns once the host has sent the gadget its SET_CONFIGURATION 0,
# whose setup the gadget's function handles at once (acm_disable: the port is let go).
gadget_raw_unseen() {
    gadget_usb=$(usb_device_of ttyACM0)
    echo 0 >"$gadget_usb/authorized"
    wait_for 30 acm_unplugged || { say note "ttyACM0 stayed with the gadget unauthorized"; return 1; }
    wait_for 30 gadget_raw || { say note "ttyGS0 did not take raw -echo in 30 s"; return 1; }
    echo 1 >"$gadget_usb/authorized"
    wait_for 30 acm_plugged || { say note "no ttyACM0 30 s after the gadget was authorized"; return 1; }
}
acm_setup() {
    load_module dummy_hcd && gadget_plug || return 1
    ln -s ttyACM0 /dev/ttyUSB1
    say acm_kernel "$(dmesg | grep 'ttyACM0: USB ACM device' | tail -n 1)"
    say ttyACM0_at "$(readlink -f /sys/class/tty/ttyACM0)"
    say ttyACM0_driver "$(basename "$(readlink /sys/class/tty/ttyACM0/device/driver)")"
}

# On cdc_acm, with nothing open on the gadget's side, so that it reports no carrier; then the
# device opens its end, takes the commands that waited in the host's driver, and the run goes on
# as usual. (This kernel's cdc_acm tells the carrier only to TIOCMGET: a blocking open passes
# here all the same. uart_carrier shows the wait.)
acm_carrier() {
    say begin acm_carrier
    carrier_start acm_carrier
    device_start acm_carrier
    finish
    device_stop acm_carrier
    say end acm_carrier
}

acm_exchange() {
    say begin acm_exchange
    device_start acm_exchange
    start acm_exchange "ECHO over ACM" BYE
    finish
    device_stop acm_exchange
    say end acm_exchange
}

acm_settings() {
    say begin acm_settings
    device_start acm_settings
    line_mode_run acm_settings
    device_stop acm_settings
    say end acm_settings
}

# No /dev/ttyUSB1 (the link gone): ttycmd names the ACM port, and the FTDI adapter at ttyUSB0.
acm_listing() {
    say begin acm_listing
    rm /dev/ttyUSB1
    describe_port ttyACM0
    start acm_listing ID
    finish
    ln -s ttyACM0 /dev/ttyUSB1
    say end acm_listing
}

# The gadget unloaded while ttycmd waits for more replies; then loaded again.
acm_unplug_read() {
    say begin acm_unplug_read
    device_start acm_unplug_read
    start acm_unplug_read ID
    wait_for 30 printed 40 /tmp/acm_unplug_read.out || say note "the reply to ID never came"
    asked=$(centiseconds)
    gadget_unplug
    finish
    # shellcheck disable=SC2154 # ended: set by guest_init.sh's finish
    say gone_after_cs $((ended - asked))
    gadget_unplugged
    device_stop acm_unplug_read
    say end acm_unplug_read
    gadget_plug || say note "ttyACM0 did not come back"
}

# The gadget unloaded while ttycmd still sends the long commands: the device stops reading after
# 16384 bytes, so ttycmd's writes wait for room when the gadget goes.
acm_unplug_write() {
    say begin acm_unplug_write
    device_start acm_unplug_write 16384
    unplug_while_writing acm_unplug_write /tmp/acm_unplug_write.wire gadget_unplug
    gadget_unplugged
    device_stop acm_unplug_write
    say end acm_unplug_write
}

# The device's XOFF on cdc_acm: its driver has no stop of its own (xoff_run).
acm_xoff() {
    say begin acm_xoff
    device_start acm_xoff
    xoff_run acm_xoff printed /tmp/acm_xoff.wire
    device_stop acm_xoff
    say end acm_xoff
}
