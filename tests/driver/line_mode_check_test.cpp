// A port that does not take part of ttycmd's line mode (its settings locked by root with
// TIOCSLCKTRMIOS, as some boot scripts lock a console) is named on standard error, and the run
// goes on as it would.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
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
    const char *message;    // "" when the port takes all of it
    const char *qemu_fault; // why qemu-user mis-runs the row, which then skips under it; or null
};

// The test's own TIOCSLCKTRMIOS passes through qemu-user's translation of struct termios, which
// changes some locks on their way to the kernel. Every qemu turns a lock's c_cflag of CBAUD (every
// bit of the speed's field) into 0: a small C program that locks it and reads the lock back with
// TIOCGLCKTRMIOS reads 10017 natively and 0 under qemu-aarch64, and the speed it then sets takes.
// qemu-ppc64le applies a lock on the end-of-file byte to min instead: one that locks c_cc[VEOF],
// then sets eof and min, keeps eof natively and min under qemu-ppc64le.
const char kSpeedNeverLocked[] = "qemu-user turns a lock's c_cflag of CBAUD (the speed's field) "
                                 "into 0, so the speed is never locked under it";
#ifdef __powerpc__
const char *const kEofLockedAsMin = "qemu-ppc64le applies a lock on the end-of-file byte to min "
                                    "instead, so ttycmd rightly reports min = 1 kept";
#else
const char *const kEofLockedAsMin = nullptr;
#endif

const char kGone[] = "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n";

const Locked kLocked[] = {
    // A fresh pty echoes; locked so, it echoes the device's bytes back to it for the whole run.
    {"EchoLockedOn",
     [](struct termios &) {},
     [](struct termios &lock) { lock.c_lflag = ECHO; },
     {"HANGUP"},
     {},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: echo\n",
     nullptr},
    {"AnInputFlagAndTheEndOfFileByte",
     [](struct termios &port) { port.c_cc[VEOF] = 3; },
     [](struct termios &lock) {
         lock.c_iflag = IXANY;
         lock.c_cc[VEOF] = 1;
     },
     {"ID", "HANGUP"},
     {"TTYSIM 1.0\n", "\n"},
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: -ixany, eof = ^C\n",
     kEofLockedAsMin},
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
     "eof =  \n",
     kSpeedNeverLocked},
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
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: intr = M-i, eof = M-^[\n",
     kEofLockedAsMin},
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
     "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: intr = M-^?, eof = M- \n",
     kEofLockedAsMin},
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
     "",
     nullptr},
};

class LockedSettings : public fixtures::WithDevice<testing::TestWithParam<Locked>> {};

TEST_P(LockedSettings, AreNamedInOneLineAndTheRunGoesOn)
{
    const Locked &row = GetParam();
    if (row.qemu_fault != nullptr && fixtures::emulated_here())
        GTEST_SKIP() << "under qemu-user: " << row.qemu_fault;
    struct termios port = device.line_settings();
    row.preset(port);
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &port), 0);
    struct termios lock = {};
    row.lock(lock);
    if (ioctl(device.slave(), TIOCSLCKTRMIOS, &lock) != 0)
        GTEST_SKIP() << "cannot lock the pty's settings (TIOCSLCKTRMIOS needs CAP_SYS_ADMIN, "
                        "so root): "
                     << strerror(errno);

    Console console = Ttycmd(device.slave_path(), row.args, Streams::Together).finish();

    std::string commands;
    for (const std::string &command : row.args)
        commands += sent(command);
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out, row.message + commands + printed(row.replies) + kGone);
}

INSTANTIATE_TEST_SUITE_P(Port, LockedSettings, testing::ValuesIn(kLocked), fixtures::case_name);

} // namespace
