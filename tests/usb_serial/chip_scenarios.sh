# shellcheck shell=dash # sourced by guest_init.sh, under busybox's ash
# The scenarios on the USB-serial chips people plug in, sourced by the chips' guest's /init
# (guest_init.sh), whose helpers (say, start, finish, wait_for, line_preset, ...) they use. Each
# chip is a gadget on dummy_hcd that chip_gadget plays (cp210x, ch341, pl2303), bound by the
# guest's own driver for it; with QEMU's FTDI adapter at ttyUSB0 the chip is ttyUSB1. A fresh
# chip_gadget plugs the chip in for each scenario and keeps what the device read in
# /tmp/NAME.wire and the control requests, with what they told the chip, in /tmp/NAME.record.
# The guest runs chip_STEP CHIP for each scenario CHIP_STEP of its list.

# chip_plug CHIP NAME PORT [READ_LIMIT]: the chip plugged in; returns once PORT is there.
chip_plug() {
    rm -f /tmp/"$2".wire /tmp/"$2".record
    chip_gadget "$1" /tmp/"$2".wire /tmp/"$2".record ${4:+"$4"} &
    chip_pid=$!
    wait_for 30 plugged "$3" || { say note "no $3 30 s after $1's gadget started"; return 1; }
    chip_usb=$(usb_device_of "$3")
}
# chip_unplug CHIP: the gadget unbound from its controller: to the host, the chip is gone.
chip_unplug() {
    echo >/sys/kernel/config/usb_gadget/"$1"/UDC
}
# chip_unplugged PORT: waits until the chip's port and its USB device are gone. The port leaves
# sysfs before usbserial gives its number back, which it has done once the device is gone: a
# port plugged in before then would get the next number.
chip_unplugged() {
    wait_for 30 unplugged "$1" || say note "$1 was still there"
    wait_for 30 test ! -e "$chip_usb" || say note "the chip's $chip_usb was still there"
}
# chip_stop NAME: ends the gadget (unbinding it, if it still is) and reports what the device read.
chip_stop() {
    kill "$chip_pid" 2>/dev/null
    wait "$chip_pid" 2>/dev/null # no "Terminated" amid the report
    report_wire "$1"
}
# chip_abandon NAME: the scenario ended where its chip did not come up (the note says why).
chip_abandon() {
    kill "$chip_pid" 2>/dev/null
    wait "$chip_pid" 2>/dev/null
    chip_end "$1"
}
# told FROM NAME: the settings the driver told the chip after byte FROM of its record.
told() {
    tail -c +$(($1 + 1)) /tmp/"$2".record | grep '^told ' | cut -c 6-
}
record_size() { wc -c </tmp/"$1".record; }
# chip_begin NAME, chip_end NAME: the scenario's markers, and how long it took.
chip_begin() {
    say begin "$1"
    began=$(centiseconds)
}
chip_end() {
    say took_cs $(($(centiseconds) - began))
    say end "$1"
}

# The exchange, with the port's driver and the kernel's line for it, and every control request
# of the probe and the run.
chip_exchange() {
    chip_begin "$1"_exchange
    chip_plug "$1" "$1"_exchange ttyUSB1 || { chip_abandon "$1"_exchange; return; }
    say ttyUSB1_driver "$(basename "$(readlink /sys/bus/usb-serial/devices/ttyUSB1/driver)")"
    say kernel "$(dmesg | grep 'now attached to ttyUSB1' | tail -n 1)"
    start "$1"_exchange "ECHO over $1" BYE
    finish
    chip_unplug "$1"
    chip_unplugged ttyUSB1
    say requests
    cat /tmp/"$1"_exchange.record
    chip_stop "$1"_exchange
    chip_end "$1"_exchange
}

# The settings' preset, then ttycmd: what the driver told the chip for each.
chip_settings() {
    chip_begin "$1"_settings
    chip_plug "$1" "$1"_settings ttyUSB1 || { chip_abandon "$1"_settings; return; }
    line_preset
    say told_preset
    told 0 "$1"_settings
    from=$(record_size "$1"_settings)
    start "$1"_settings BYE
    finish
    say told
    told "$from" "$1"_settings
    line_after
    chip_unplug "$1"
    chip_unplugged ttyUSB1
    chip_stop "$1"_settings
    chip_end "$1"_settings
}

# The chip unplugged while ttycmd waits for more replies.
chip_unplug_read() {
    chip_begin "$1"_unplug_read
    chip_plug "$1" "$1"_unplug_read ttyUSB1 || { chip_abandon "$1"_unplug_read; return; }
    start "$1"_unplug_read ID
    wait_for 30 printed 40 /tmp/"$1"_unplug_read.out || say note "the reply to ID never came"
    asked=$(centiseconds)
    chip_unplug "$1"
    finish
    now=$(centiseconds)
    say gone_after_cs $((now - asked))
    chip_unplugged ttyUSB1
    chip_stop "$1"_unplug_read
    chip_end "$1"_unplug_read
}

# The chip unplugged while ttycmd still sends the long commands, its device having stopped
# reading after 16384 bytes. The unplug fails ttycmd's write before usbserial has marked the port
# disconnected (the bulk transfers fail first); a close at once would wait for the output to
# drain, which the gone chip never does, for the port's closing_wait (closing_wait_cs, left at
# the kernel's default). ttycmd waits for the hang-up first: closed_cs minus unplugged_cs shows
# how long it took to end.
chip_unplug_write() {
    chip_begin "$1"_unplug_write
    chip_plug "$1" "$1"_unplug_write ttyUSB1 16384 || { chip_abandon "$1"_unplug_write; return; }
    unplug_while_writing "$1"_unplug_write /tmp/"$1"_unplug_write.wire "chip_unplug $1"
    chip_unplugged ttyUSB1
    chip_stop "$1"_unplug_write
    chip_end "$1"_unplug_write
}

# The device's XOFF on the chip (xoff_run), and what the driver told the chip.
chip_xoff() {
    chip_begin "$1"_xoff
    chip_plug "$1" "$1"_xoff ttyUSB1 || { chip_abandon "$1"_xoff; return; }
    xoff_run "$1"_xoff printed /tmp/"$1"_xoff.wire
    say told
    told 0 "$1"_xoff
    chip_unplug "$1"
    chip_unplugged ttyUSB1
    chip_stop "$1"_xoff
    chip_end "$1"_xoff
}

# The FTDI adapter's driver let go of it, so the chip comes up as ttyUSB0 and there is no
# ttyUSB1: ttycmd names the chip by its strings and its driver. Then the FTDI adapter is bound
# again.
chip_listing() {
    chip_begin "$1"_listing
    ftdi=$(basename "$(readlink -f /sys/bus/usb-serial/devices/ttyUSB0/..)")
    echo "$ftdi" >/sys/bus/usb/drivers/ftdi_sio/unbind
    wait_for 30 unplugged ttyUSB0 || say note "ttyUSB0 was still there"
    if chip_plug "$1" "$1"_listing ttyUSB0; then
        describe_port ttyUSB0
        start "$1"_listing ID
        finish
        chip_unplug "$1"
        chip_unplugged ttyUSB0
    fi
    echo "$ftdi" >/sys/bus/usb/drivers/ftdi_sio/bind
    wait_for 30 plugged ttyUSB0 || {
        say note "the FTDI adapter did not come back as ttyUSB0"
        dmesg | tail -n 12
    }
    chip_stop "$1"_listing
    chip_end "$1"_listing
}
