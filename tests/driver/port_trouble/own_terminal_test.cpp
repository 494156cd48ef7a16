// The port's path leading to ttycmd's own terminal: refused before the line mode is set, which
// would turn off the user's signal keys, and before a byte is written, which would be ttycmd
// talking to itself.
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"
#include "port_trouble/device_numbers.h"

#include <gtest/gtest.h>

#include <files.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

using fixtures::Console;
using fixtures::Ttycmd;

namespace {

enum class Own : std::uint8_t {
    StandardInput,
    StandardOutput,
    StandardError,
    ControllingTerminal,
    ControllingTerminalByItsName,
};

struct Terminal {
    const char *name;
    Own own;
    const char *message;
};

const Terminal kTerminals[] = {
    {"StandardInput", Own::StandardInput,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (standard input), not a serial port\n"},
    {"StandardOutput", Own::StandardOutput,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (standard output), not a serial port\n"},
    // The message goes to that terminal, which is the pty: the device reads it, with the
    // pty's own output processing (a newline leaves as CR LF).
    {"StandardError", Own::StandardError,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (standard error), not a serial port\r\n"},
    // /dev/ttyUSB1 is the node of /dev/tty: it opens whatever terminal controls the process.
    {"LinkToDevTty", Own::ControllingTerminal,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (the controlling terminal, /dev/tty), not "
     "a serial port\n"},
    // The port is the terminal that controls ttycmd's session while all three streams go
    // elsewhere: its line mode would change a login's settings, and in the background the
    // change would stop ttycmd with SIGTTOU.
    {"ControllingTerminalByItsName", Own::ControllingTerminalByItsName,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (the controlling terminal), not a serial "
     "port\n"},
};

class OwnTerminal : public fixtures::WithDevice<testing::TestWithParam<Terminal>> {};

TEST_P(OwnTerminal, IsRefusedAndKeepsItsSettings)
{
    const Terminal &row = GetParam();
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    if (row.own == Own::StandardInput)
        setup.in = device.slave();
    if (row.own == Own::StandardOutput)
        setup.out = device.slave();
    if (row.own == Own::StandardError)
        setup.err = device.slave();
    if (row.own == Own::ControllingTerminal) {
        setup.port = "/dev/tty";
        setup.controlling_terminal = device.slave_path();
    }
    if (row.own == Own::ControllingTerminalByItsName)
        setup.controlling_terminal = device.slave_path();
    const struct termios before = device.line_settings();

    Console console = Ttycmd(setup, {"ID", "BYE"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    std::string wire = fixtures::settled_wire(device);
    if (row.own == Own::StandardError) {
        EXPECT_EQ(wire, row.message);
    } else {
        EXPECT_EQ(console.err, row.message);
        EXPECT_EQ(wire, "");
    }
    if (row.own != Own::StandardOutput) {
        EXPECT_TEXT(console.out, "");
    }
    const struct termios after = device.line_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(AtThePortsPath, OwnTerminal, testing::ValuesIn(kTerminals),
                         fixtures::case_name);

class ControllingTerminal : public fixtures::WithDevice<> {};

// `exec </dev/tty >/dev/tty 2>&1`: the streams' node is /dev/tty's own (5:0), not the port's, yet
// they and the port are one terminal, the one that controls the session. The refusal goes to
// that terminal, so the device reads it.
TEST_F(ControllingTerminal, ReachedByTheStreamsThroughDevTtyIsRefused)
{
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.controlling_terminal = device.slave_path();
    setup.argv = {"/bin/sh", "-c", "exec </dev/tty >/dev/tty 2>&1 && exec \"$@\"", "sh"};
    for (const std::string &word : fixtures::under_emulator(TTYCMD_BINARY, {"ID", "BYE"}))
        setup.argv.push_back(word);
    const struct termios before = device.line_settings();

    int status = sandbox::wait_exit(sandbox::spawn_with_port(setup), 60);

    EXPECT_EQ(status, fixtures::kExitFailed);
    EXPECT_EQ(fixtures::settled_wire(device), "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (the "
                                              "controlling terminal), not a serial port\r\n");
    const struct termios after = device.line_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// Each devpts instance (a container's, mounted with newinstance) numbers its ptys from 0: pts/N
// of another instance has the device number of the user's pts/N, and is another terminal. Here
// the user's terminal is the device's pty, and the port the pty of that number in a second
// instance mounted for the run; ttycmd takes it as its port and sends the command there.
TEST_F(ControllingTerminal, OfAnotherDevptsInstanceWithTheSameNumberIsAPort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a second devpts instance";
    // "/dev/pts/N": the number within its instance (the minor alone stops at 255).
    const auto user_terminal =
        static_cast<unsigned>(std::stoul(device.slave_path().substr(sizeof "/dev/pts/" - 1)));
    sandbox::ScratchDir dir("ttycmd-test");
    Console console = fixtures::in_child([&]() -> int {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("devpts", dir.path().c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
            perror("cannot mount a second devpts instance");
            return 77;
        }
        // Its ptys up to the one whose number is the user terminal's.
        int master = -1;
        unsigned number = 0;
        do {
            master = open((dir / "ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || ioctl(master, TIOCGPTN, &number) != 0 || unlockpt(master) != 0) {
                perror("ptmx of the second instance");
                return 2;
            }
        } while (number < user_terminal);
        sandbox::PortRun setup;
        setup.port = dir / std::to_string(number);
        setup.in = device.slave();
        Ttycmd run(setup, {"ID"});
        std::string line = fixtures::arrived(master, 3);
        close(master); // the line hangs up: the run ends
        Console ended = run.finish();
        fprintf(stderr, "%s", ended.err.c_str());
        return line == "ID\n" ? 0 : 1;
    });

    if (console.status == 77)
        GTEST_SKIP() << console.err;
    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_EQ(console.err, "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n");
}

// A pty's node is told apart from the user's terminal by its devpts instance too; which numbers
// are a pty's is the kernel's list of majors, 136 to 143, whatever the minor. Majors past 255
// and minors past 255 (pts/256 is 136:256) are whole numbers of their own, not wrapped.
struct DeviceNumber {
    const char *name;
    unsigned major;
    unsigned minor;
    bool pty;
};

const DeviceNumber kNumbers[] = {
    {"PtyZero", 136, 0, true},
    {"PtyNumber256", 136, 256, true},
    {"PtyOfTheLargestMinor", 136, (1u << 20) - 1, true},
    {"Major137", 137, 0, true},
    {"Major138", 138, 5, true},
    {"Major139", 139, 0, true},
    {"Major140", 140, 0, true},
    {"Major141", 141, 0, true},
    {"Major142", 142, 0, true},
    {"Major143", 143, 255, true},
    {"Major135", 135, 0, false},
    {"Major144", 144, 0, false},
    {"Major136Plus256", 136 + 256, 0, false},
    {"Major143Plus256", 143 + 256, 0, false},
    {"LargestMajor", 4095, 0, false},
    {"DevTty", 5, 0, false},
    {"PtyMultiplexer", 5, 2, false},
    {"Console", 4, 1, false},
    {"UsbSerialPort", 188, 1, false},
};

class PtyNumber : public testing::TestWithParam<DeviceNumber> {};

TEST_P(PtyNumber, IsOneOfTheKernelsPtySlaveMajors)
{
    const DeviceNumber &row = GetParam();
    dev_t number = makedev(row.major, row.minor);
    ASSERT_EQ(major(number), row.major);
    ASSERT_EQ(minor(number), row.minor);
    EXPECT_EQ(pty_slave(number), row.pty);
}

INSTANTIATE_TEST_SUITE_P(DeviceNumbers, PtyNumber, testing::ValuesIn(kNumbers),
                         fixtures::case_name);

} // namespace
