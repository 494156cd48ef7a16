#include "machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string Adapter::device_options() const
{
    return "usb-serial,id=" + id + ",bus=xhci.0,port=" + port + ",chardev=" + chardev +
           ",always-plugged=on";
}

std::string Adapter::device_add() const
{
    return R"({"execute":"device_add","arguments":{"driver":"usb-serial","id":")" + id +
           R"(","bus":"xhci.0","port":")" + port + R"(","chardev":")" + chardev +
           R"(","always-plugged":true}})";
}

std::string Adapter::device_del() const
{
    return R"({"execute":"device_del","arguments":{"id":")" + id + R"("}})";
}

namespace {

// What differs between the guest architectures: QEMU's program, the board, the serial
// console's name there, and the kernel's own options. The rest of the machine (xHCI, the
// adapters, QMP) is the same.
struct Board {
    std::string qemu;
    std::vector<std::string> options;
    std::string console;
    std::string kernel_options;
};

bool board_of(const std::string &arch, Board &board)
{
    if (arch == "amd64")
        // A PC kernel checks at boot that the IO-APIC's timer ticks within a time that an
        // emulated CPU on a loaded host can miss, and then panics ("IO-APIC + timer doesn't
        // work"): the check is left out.
        board = {"qemu-system-x86_64", {}, "ttyS0", " no_timer_check"};
    else if (arch == "arm64")
        board = {"qemu-system-aarch64", {"-M", "virt", "-cpu", "cortex-a57"}, "ttyAMA0", ""};
    else
        return false;
    return true;
}

} // namespace

Machine plan_machine(const std::string &guest, const std::string &cache, const std::string &sockets,
                     const std::string &arch)
{
    Machine machine;
    Board board;
    if (!board_of(arch, board))
        return machine;
    int adapters = guest == "two" ? 2 : guest == "one" || guest == "chips" ? 1 : 0;
    for (int n = 0; n < adapters; n++)
        machine.adapters.push_back({"adapter" + std::to_string(n), "line" + std::to_string(n),
                                    std::to_string(n + 1),
                                    sockets + "/line" + std::to_string(n) + ".sock"});
    machine.qmp_socket = sockets + "/qmp.sock";

    // No network, 256 MiB, the serial console on QEMU's standard output.
    std::vector<std::string> &argv = machine.argv;
    argv = {board.qemu, "-accel", "tcg"};
    argv.insert(argv.end(), board.options.begin(), board.options.end());
    argv.insert(argv.end(), {"-nographic", "-no-reboot", "-nic", "none", "-m", "256"});
    const std::string append =
        "console=" + board.console + board.kernel_options + " quiet panic=-1 ttycmd_guest=" + guest;
    argv.insert(argv.end(), {"-kernel", cache + "/guest/kernel"});
    argv.insert(argv.end(), {"-initrd", cache + "/guest/initramfs.gz"});
    argv.insert(argv.end(), {"-append", append, "-device", "qemu-xhci,id=xhci"});
    for (const Adapter &adapter : machine.adapters) {
        argv.insert(argv.end(), {"-chardev",
                                 "socket,id=" + adapter.chardev + ",path=" + adapter.socket +
                                     ",server=on,wait=off",
                                 "-device", adapter.device_options()});
    }
    argv.insert(argv.end(), {"-qmp", "unix:" + machine.qmp_socket + ",server=on,wait=off"});
    return machine;
}

void add_uart(Machine &machine, const std::string &tty)
{
    // Naming any serial port takes -nographic's console off ttyS0: it is named first, again.
    machine.argv.insert(machine.argv.end(), {"-chardev", "serial,id=uart1,path=" + tty, "-serial",
                                             "mon:stdio", "-serial", "chardev:uart1"});
}

std::string command_line(const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &arg : argv)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

pid_t start_qemu(const std::vector<std::string> &argv, int output)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // QEMU is not started without its standard streams in place: the child ends with 127, as
    // when QEMU cannot be run.
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) {
        int error = errno;
        fprintf(stderr, "usb_serial_guest: cannot set QEMU's standard streams: %s\n",
                strerror(error));
        _exit(127);
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    int error = errno;
    fprintf(stderr, "usb_serial_guest: cannot run %s: %s\n", args[0], strerror(error));
    _exit(127);
}
