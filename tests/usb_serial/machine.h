// The emulated machine: QEMU's command line for a guest with one or two FTDI adapters on an
// xHCI bus, the QMP commands that unplug and plug one, and starting QEMU.
//
//   Adapter                  one emulated FTDI adapter at a fixed port of the xHCI bus, always
//                            plugged (without it the guest's numbering would follow whichever
//                            socket is connected first), with its chardev's unix socket.
//     device_del(), device_add()   the QMP commands that unplug it and plug it in again.
//   Machine plan_machine(guest, cache, sockets, arch)
//                            guest "two" (ttyUSB0 and ttyUSB1), "one" or "chips" (ttyUSB0
//                            only): its adapters, QMP socket and QEMU command line, with the kernel
//                            and initramfs from CACHE/guest and the sockets in the directory
//                            sockets; arch "amd64" (QEMU's PC) or "arm64" (its virt board).
//                            No adapters for any other guest or architecture.
//   add_uart(machine, tty)   a second serial port, the guest's ttyS1 (QEMU's 16550), on the host
//                            terminal tty: QEMU takes the port's modem lines from it, and a pty
//                            has none, so the guest never sees a carrier there. amd64 only.
//   command_line(argv)       the command line as one string, for the log.
//   start_qemu(argv, out)    forks and runs QEMU, stdin from /dev/null, its output (the guest's
//                            console) to out; its pid, or -1.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Adapter {
    std::string id;
    std::string chardev;
    std::string port;
    std::string socket;

    std::string device_options() const;
    std::string device_add() const;
    std::string device_del() const;
};

struct Machine {
    std::vector<Adapter> adapters;
    std::string qmp_socket;
    std::vector<std::string> argv;
};

Machine plan_machine(const std::string &guest, const std::string &cache, const std::string &sockets,
                     const std::string &arch = "amd64");
void add_uart(Machine &machine, const std::string &tty);
std::string command_line(const std::vector<std::string> &argv);
pid_t start_qemu(const std::vector<std::string> &argv, int output);
