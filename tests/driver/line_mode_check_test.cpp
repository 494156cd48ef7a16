// A port that does not take part of ttycmd's line mode (its settings locked by root with
// TIOCSLCKTRMIOS, as some boot scripts lock a console) is named on standard error, and the run
// goes on as it would; one whose settings cannot be read or set at all (another line discipline
// on it) is named with the refused call, and the run ends before anything is sent.
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <functional>

using fixtures::Console;
using fixtures::printed;
using fixtures::sent;
using fixtures::Streams;
using fixtures::Ttycmd;

namespace {

struct Locked {
    const char *name;
    std::function<void(struct termios &)> preset; // the port's settings before the run
    std::function<void(struct termios &)> lock;   // what is locked: the fields made nonzero
    std::vector<std::string> args;
    std::vector<std::string> replies;
    const char *message; // "" when the port takes all of it
};

const char kGone[] = "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n";

const Locked kLocked[] = {
    // A fresh pty echoes; locked so, it echoes the device's bytes back to it for the whole run.
    {"EchoLockedOn",
     [](struct termios &) {},
     [](struct termios &lock) { lock.c_lflag = ECHO; },
     {"HANGUP"},
     {},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: echo\n"},
    {"AnInputFlagAndTheEndOfFileByte",
     [](struct termios &port) { port.c_cc[VEOF] = 3; },
     [](struct termios &lock) {
         lock.c_iflag = IXANY;
         lock.c_cc[VEOF] = 1;
     },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: -ixany, eof = ^C\n"},
    // The speed by its number of baud, both ways; a space as itself, as stty shows it.
    {"TheSpeedAndASpaceForTheEndOfFile",
     [](struct termios &port) {
         cfsetspeed(&port, B9600);
         port.c_cc[VEOF] = ' ';
     },
     [](struct termios &lock) {
         lock.c_cflag = CBAUD;
         lock.c_cc[VEOF] = 1;
     },
     // A reply without a space: the space ends each read as 0x04 would.
     {"ECHO ok", "HANGUP"},
     {"ok\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: ispeed 9600, ospeed 9600, "
     "eof =  \n"},
    // Characters of the upper half as stty shows them, "M-" and the lower half's form: none
    // reaches the terminal as it stands (0x9b is the 8-bit CSI, which starts an escape).
    {"CharactersOfTheUpperHalf",
     [](struct termios &port) {
         port.c_cc[VINTR] = 0xe9;
         port.c_cc[VEOF] = 0x9b;
     },
     [](struct termios &lock) {
         lock.c_cc[VINTR] = 1;
         lock.c_cc[VEOF] = 1;
     },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: intr = M-i, eof = M-^[\n"},
    {"DeleteAndSpaceOfTheUpperHalf",
     [](struct termios &port) {
         port.c_cc[VINTR] = 0xff;
         port.c_cc[VEOF] = 0xa0;
     },
     [](struct termios &lock) {
         lock.c_cc[VINTR] = 1;
         lock.c_cc[VEOF] = 1;
     },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: intr = M-^?, eof = M- \n"},
    // min and time are counts, shown as numbers as stty shows them: 1, not ^A. ttycmd sets min
    // (to 0) and leaves time alone, so a locked time is never named, whatever its value.
    {"MinLockedAtOne",
     [](struct termios &port) { port.c_cc[VMIN] = 1; },
     [](struct termios &lock) { lock.c_cc[VMIN] = 1; },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: min = 1\n"},
    {"TimeLockedBesideMin",
     [](struct termios &port) {
         port.c_cc[VMIN] = 2;
         port.c_cc[VTIME] = 3;
     },
     [](struct termios &lock) {
         lock.c_cc[VMIN] = 1;
         lock.c_cc[VTIME] = 1;
     },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: min = 2\n"},
    // Settings that ttycmd leaves as they are may be locked: nothing to say.
    {"OnlySettingsTtycmdLeavesAlone",
     [](struct termios &port) { port.c_cflag |= HUPCL; },
     [](struct termios &lock) {
         lock.c_cflag = HUPCL;
         lock.c_cc[VSTART] = 1;
         lock.c_cc[VERASE] = 1;
     },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     ""},
};

class LockedSettings : public fixtures::WithDevice<testing::TestWithParam<Locked>> {};

TEST_P(LockedSettings, AreNamedInOneLineAndTheRunGoesOn)
{
    const Locked &row = GetParam();
    struct termios port = device.line_settings();
    row.preset(port);
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &port), 0);
    struct termios lock = {};
    row.lock(lock);
    if (ioctl(device.slave(), TIOCSLCKTRMIOS, &lock) != 0)
        GTEST_SKIP() << "cannot lock the pty's settings (TIOCSLCKTRMIOS needs CAP_SYS_ADMIN, "
                        "so root): "
                     << strerror(errno);
    // Each locked control character must keep its value when set otherwise. qemu-ppc64le
    // applies such a lock to another slot (a small C program that locks c_cc[VMIN], then sets
    // min, keeps min natively and not under qemu-ppc64le); a lock that does not hold is no case
    // of ttycmd's.
    for (std::size_t slot = 0; slot < NCCS; slot++) {
        if (lock.c_cc[slot] == 0)
            continue;
        struct termios probe = port;
        probe.c_cc[slot] = static_cast<cc_t>(port.c_cc[slot] ^ 0x10u);
        ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &probe), 0);
        ASSERT_EQ(tcgetattr(device.slave(), &probe), 0);
        ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &port), 0);
        if (probe.c_cc[slot] != port.c_cc[slot])
            GTEST_SKIP() << "the pty does not hold the lock on c_cc[" << slot
                         << "] (qemu-user on ppc64el puts it on another slot)";
    }
    // So must a locked speed. Every qemu-user turns a lock's c_cflag of CBAUD (the speed's whole
    // field) into 0: a small C program that locks it and reads the lock back with
    // TIOCGLCKTRMIOS reads 10017 natively and 0 under qemu-aarch64, and the speed it then sets
    // takes.
    if ((lock.c_cflag & CBAUD) != 0) {
        struct termios probe = port;
        cfsetspeed(&probe, cfgetospeed(&port) == B19200 ? B4800 : B19200);
        ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &probe), 0);
        ASSERT_EQ(tcgetattr(device.slave(), &probe), 0);
        ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &port), 0);
        if (cfgetospeed(&probe) != cfgetospeed(&port))
            GTEST_SKIP() << "the pty does not hold the lock on the speed (qemu-user turns a "
                            "lock's c_cflag of CBAUD into 0)";
    }

    Console console = Ttycmd(device.slave_path(), row.args, Streams::Together).finish();

    std::string commands;
    for (const std::string &command : row.args)
        commands += sent(command);
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out, row.message + commands + printed(row.replies) + kGone);
}

INSTANTIATE_TEST_SUITE_P(Port, LockedSettings, testing::ValuesIn(kLocked), fixtures::case_name);

struct Commands {
    const char *name;
    std::vector<std::string> args;
};

const Commands kCommandLists[] = {{"WithACommand", {"ID"}}, {"WithoutCommands", {}}};

// N_NULL, the kernel's discipline that takes nothing (27, which glibc's <sys/ioctl.h> does not
// name): a port held with another discipline still answers TIOCGWINSZ (musl's isatty) but
// refuses TCGETS and TCSETS with EINVAL.
constexpr int kNullDiscipline = 27;

class OtherLineDiscipline : public fixtures::WithDevice<testing::TestWithParam<Commands>> {};

TEST_P(OtherLineDiscipline, IsNamedWithTheRefusedCallAndGetsNothingSent)
{
    SKIP_UNDER_WRAPPER("does not know TIOCGETD, which names the line discipline, and warns of it "
                       "on standard error");
    const struct termios before = device.line_settings();
    int discipline = kNullDiscipline;
    if (ioctl(device.slave(), TIOCSETD, &discipline) != 0)
        GTEST_SKIP() << "this kernel puts no N_NULL line discipline on a pty (TIOCSETD 27: "
                     << strerror(errno) << "; CONFIG_N_NULL, module n_null)";

    Console console = Ttycmd(device.slave_path(), GetParam().args).finish();

    discipline = N_TTY;
    ASSERT_EQ(ioctl(device.slave(), TIOCSETD, &discipline), 0) << strerror(errno);
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "ttycmd: /dev/ttyUSB1 has the line discipline n_null (27), not the "
                           "terminal's (n_tty), so its line settings cannot be read (tcgetattr: " +
                               fixtures::error_text(EINVAL) +
                               "); end the program that put it there (ldattach, slcand, pppd)\n");
    EXPECT_EQ(fixtures::settled_wire(device), "");
    const struct termios after = device.line_settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

INSTANTIATE_TEST_SUITE_P(Port, OtherLineDiscipline, testing::ValuesIn(kCommandLists),
                         fixtures::case_name);

} // namespace
