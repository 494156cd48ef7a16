# shellcheck shell=dash # sourced by guest_init.sh, under busybox's ash
# shellcheck disable=SC2154 # pid, the ttycmd that guest_init.sh's start ran
# The scenarios on the PC guest's second 16550 (ttyS1, the 8250 driver), sourced by the
# one-adapter guest's /init (guest_init.sh), whose helpers (say, start, finish, wait_for, ...)
# they use. Only the PC has a second 16550, so only its guest carries this file.

# On the 8250 driver: ttyS1, QEMU's 16550, whose modem lines QEMU takes from the pty on the
# host that the device plays on; a pty has none, so no carrier ever comes, and this driver holds
# a blocking open until it does. The host keeps the wire in wire-uart.bin.
uart_carrier() {
    say begin uart_carrier
    ln -sf ttyS1 /dev/ttyUSB1
    uart_wire_begin
    say ttyS1 "$(grep '^1:' /proc/tty/driver/serial)"
    carrier_start uart_carrier
    finish
    uart_wire_end
    say end uart_carrier
}

# The host keeps ttyS1's wire of the whole boot in one file; a scenario's part of it runs from
# wire_from to wire_to, the bytes ttyS1 had sent (its tx count) when it began and ended.
uart_tx() { sed -n 's/^1:.* tx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial; }
uart_wire_begin() {
    say wire_file wire-uart.bin
    wire_from=$(uart_tx)
    say wire_from "$wire_from"
}
uart_wire_end() { say wire_to "$(uart_tx)"; }
# uart_sent BYTES: ttyS1 has sent that many bytes since the scenario began.
uart_sent() { [ $(($(uart_tx) - wire_from)) -ge "$1" ]; }

# Output held on ttyS1 by hardware flow control (the pty QEMU plays the line on never raises
# CTS), as XOFF holds it on a real line, with another program's bytes queued in the driver:
# ttycmd must set its line mode at once (TCSANOW) and go on to print its reports; one that drains
# the queue first (TCSADRAIN) waits there for good. Nothing reaches the wire: the queue is
# dropped when the last of them, killed, closes the port.
uart_held() {
    say begin uart_held
    stty -F /dev/ttyUSB1 clocal crtscts
    (exec 3>/dev/ttyUSB1 && echo "queued by another program" >&3 && : >/tmp/queued &&
        exec sleep 100000) &
    holder=$!
    wait_for 30 test -e /tmp/queued || say note "the other program's line was not queued"
    say ttyS1_lines "$(grep '^1:' /proc/tty/driver/serial)"
    start uart_held "ECHO held"
    if wait_for 30 printed 40 /tmp/uart_held.out; then
        say line_mode_waited no
    else
        say line_mode_waited "ttycmd had printed nothing 30 s after it started"
    fi
    kill -9 "$pid" $holder
    finish
    say end uart_held
}

# The character size locked at cs7 (lock_settings, TIOCSLCKTRMIOS), which the 16550 keeps where a
# pty forces cs8: ttycmd's cs8 does not take, and it says so. The lock lasts while the port is
# open, so a holder keeps it open, as a getty keeps a locked console. No command is given and the
# output is still held, so nothing reaches the wire; ttycmd is killed once it has said it.
uart_locked() {
    say begin uart_locked
    stty -F /dev/ttyUSB1 cs7
    (exec 3</dev/ttyUSB1 && lock_settings /dev/ttyUSB1 && : >/tmp/locked && exec sleep 100000) &
    holder=$!
    wait_for 30 test -e /tmp/locked || say note "cannot lock ttyS1's character size"
    start uart_locked
    wait_for 30 printed 67 /tmp/uart_locked.err || say note "ttycmd said nothing of the lock in 30 s"
    kill -9 "$pid" $holder
    finish
    stty -F /dev/ttyUSB1 cs8 -crtscts
    say end uart_locked
}

# The device's XOFF on the 8250 driver, which stops its transmitter while the line is stopped:
# ttycmd's output pauses (xoff_run). QEMU's 16550 sends as fast as the emulation runs, so an XOFF
# the device sends late could come once every command is out; so it is asked for first, by a
# holder that keeps the port open (the line stays stopped while it is) and sends RAW 13, and
# ttycmd starts on the long commands once ttyS1 has received the XOFF (its rx count).
uart_rx() { sed -n 's/^1:.* rx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial; }
uart_received() { [ "$(uart_rx)" -ge "$1" ]; }
uart_xoff() {
    say begin uart_xoff
    uart_wire_begin
    stty -F /dev/ttyUSB1 ixon
    received=$(uart_rx)
    (exec 3<>/dev/ttyUSB1 && xoff_commands | head -n 1 >&3 && exec sleep 100000) &
    holder=$!
    wait_for 30 uart_received $((received + 1)) || say note "ttyS1 received no XOFF in 30 s"
    # shellcheck disable=SC2034 # read by guest_init.sh's xoff_run
    xoff_sent=1
    xoff_run uart_xoff uart_sent
    # shellcheck disable=SC2034 # xoff_run's, back to none
    xoff_sent=0
    kill -9 $holder
    uart_wire_end
    say end uart_xoff
}
