// What ttycmd refuses before it writes a byte: a command too long for its buffer, something that
// is not a terminal at the port's path, and a standard stream the port could take the place of.
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"

#include <device.h>
#include <files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

using fixtures::Console;
using fixtures::run_ttycmd;
using fixtures::Ttycmd;
using sandbox::ScratchDir;
using simdevice::pattern;

namespace {

struct Overlong {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class OverlongCommand : public fixtures::WithDevice<testing::TestWithParam<Overlong>> {};

TEST_P(OverlongCommand, IsRefusedBeforeThePortIsOpened)
{
    Console console = run_ttycmd(device, GetParam().args);

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out, "");
    EXPECT_EQ(console.err, GetParam().message);
    EXPECT_TEXT(device.wire(), "");
    // A fresh pty echoes: had ttycmd opened and set up the port, echo would be off now.
    EXPECT_NE(device.line_settings().c_lflag & ECHO, 0u);
}

const Overlong kOverlong[] = {
    {"OneByteTooMany",
     {pattern(253)},
     "ttycmd: command 1 is 253 bytes long; the limit is 252 bytes\n"},
    {"AmongOthersThatFit",
     {"ID", pattern(252), pattern(4000), "BYE"},
     "ttycmd: command 3 is 4000 bytes long; the limit is 252 bytes\n"},
};

INSTANTIATE_TEST_SUITE_P(Commands, OverlongCommand, testing::ValuesIn(kOverlong),
                         fixtures::case_name);

// How the path a row made reaches /dev/ttyUSB1: bound there, or a symbolic link there to it; the
// pty multiplexer opens only beside the devpts it serves, as /dev/ptmx is beside /dev/pts.
enum class Reached : std::uint8_t { Bound, Linked, LinkedBesidePts };

struct Stranger {
    const char *name;
    std::function<std::string(const ScratchDir &)> make; // returns the path to bind
    const char *message;
    Reached reached = Reached::Bound;
};

const char kLeftByEcho[] = "left by echo x > /dev/ttyUSB1\n";
// The path, where this process can open it; "" where it cannot.
std::string opened_by_us(const char *path)
{
    int node = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (node < 0)
        return "";
    close(node);
    return path;
}

const char kPtyMultiplexer[] =
    "ttycmd: /dev/ttyUSB1 is the pty multiplexer (character device 5:2), not a serial port: each "
    "open makes a new pseudo-terminal that no device is behind; point /dev/ttyUSB1 at the "
    "adapter's port\n";

const Stranger kStrangers[] = {
    {"RegularFile",
     [](const ScratchDir &dir) {
         int file = open((dir / "ttyUSB1").c_str(), O_CREAT | O_WRONLY, 0644);
         EXPECT_EQ(write(file, kLeftByEcho, sizeof kLeftByEcho - 1),
                   static_cast<ssize_t>(sizeof kLeftByEcho - 1));
         close(file);
         return dir / "ttyUSB1";
     },
     "ttycmd: /dev/ttyUSB1 is a regular file, not a serial port; it hides the adapter's device "
     "node: remove it (rm /dev/ttyUSB1) and plug the adapter in again\n"},
    {"Fifo",
     [](const ScratchDir &dir) {
         EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
         return dir / "fifo";
     },
     "ttycmd: /dev/ttyUSB1 is a FIFO, not a serial port\n"},
    {"DevNull", [](const ScratchDir &) { return std::string("/dev/null"); },
     "ttycmd: /dev/ttyUSB1 is a character device (1:3) that is not a terminal, not a serial "
     "port\n"},
    {"DevZero", [](const ScratchDir &) { return std::string("/dev/zero"); },
     "ttycmd: /dev/ttyUSB1 is a character device (1:5) that is not a terminal, not a serial "
     "port\n"},
    // The first loop device, which opens with no file behind it.
    {"BlockDevice",
     [](const ScratchDir &dir) {
         std::string path = dir / "loop0";
         return mknod(path.c_str(), S_IFBLK | 0660, makedev(7, 0)) == 0 ? path : std::string();
     },
     "ttycmd: /dev/ttyUSB1 is a block device (7:0) that is not a terminal, not a serial port\n"},
    // The pty multiplexer is a terminal, but each open of it makes a new pty whose slave nothing
    // has opened: had ttycmd driven it, it would wait for replies for ever. Its node is 5:2
    // wherever it is: devpts's own (mode 0 on most systems, so root's alone), or one made with
    // mknod beside a devpts, as /dev/ptmx is, reached through a link as ln -s /dev/ptmx makes.
    {"PtyMultiplexerOfDevpts", [](const ScratchDir &) { return opened_by_us("/dev/pts/ptmx"); },
     kPtyMultiplexer},
    {"LinkToThePtyMultiplexerOfDevpts",
     [](const ScratchDir &) { return opened_by_us("/dev/pts/ptmx"); }, kPtyMultiplexer,
     Reached::Linked},
    {"LinkToANodeOfThePtyMultiplexer",
     [](const ScratchDir &dir) {
         std::string path = dir / "ptmx";
         bool made = mkdir((dir / "pts").c_str(), 0755) == 0 &&
                     mknod(path.c_str(), S_IFCHR | 0666, makedev(5, 2)) == 0;
         return made ? path : std::string();
     },
     kPtyMultiplexer, Reached::LinkedBesidePts},
};

class NotATerminal : public testing::TestWithParam<Stranger> {};

TEST_P(NotATerminal, IsNamedAndGetsNothingWritten)
{
    REQUIRE_PORT_NAMESPACE();
    ScratchDir dir("ttycmd-test",
                   ScratchDir::Kind::Live); // a block device's node takes effect there
    std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "cannot make or open the node here (mknod, and a node of mode 0, need "
                        "root)";
    struct stat node = {};
    ASSERT_EQ(stat(path.c_str(), &node), 0);
    // Held open, a FIFO keeps whatever is written to it, so the test can see that nothing was.
    // A pty multiplexer's new pty goes with ttycmd's open: that the run ends at all shows that
    // ttycmd did not drive it, for it would have waited for replies for ever.
    int kept = S_ISREG(node.st_mode) || S_ISFIFO(node.st_mode)
                   ? open(path.c_str(), O_RDONLY | O_NONBLOCK)
                   : -1;
    sandbox::PortRun setup;
    (GetParam().reached == Reached::Bound ? setup.port : setup.port_link) = path;
    if (GetParam().reached == Reached::LinkedBesidePts)
        setup.binds = {{"/dev/pts", dir / "pts"}};

    Console console = Ttycmd(setup, {"ID", "BYE"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, GetParam().message);
    if (kept < 0)
        return;
    char left[256] = {};
    ssize_t got = read(kept, left, sizeof left);
    if (S_ISREG(node.st_mode)) {
        EXPECT_EQ(std::string(left, static_cast<std::size_t>(got)), kLeftByEcho);
    }
    if (S_ISFIFO(node.st_mode)) {
        EXPECT_LE(got, 0) << "written into the FIFO: " << left;
    }
    close(kept);
}

INSTANTIATE_TEST_SUITE_P(AtThePortsPath, NotATerminal, testing::ValuesIn(kStrangers),
                         fixtures::case_name);

struct StreamSetup {
    const char *name;
    bool in_closed;
    bool out_closed;
    bool err_closed;
    bool out_full; // standard output on /dev/full, so that its failure is reported
    int status;
    const char *wire;
};

// Whatever ttycmd prints or reports goes to its standard streams, never to the device.
const StreamSetup kClosedStreams[] = {
    {"StandardOutput", false, true, false, false, 0, "ID\nBYE\n"},
    {"StandardErrorWhileOutputFails", false, false, true, true, 1, ""},
    {"AllThree", true, true, true, false, 0, "ID\nBYE\n"},
};

class ClosedStream : public fixtures::WithDevice<testing::TestWithParam<StreamSetup>> {};

TEST_P(ClosedStream, IsNeverTakenByThePort)
{
    SKIP_UNDER_WRAPPER("needs the standard streams itself");
    const StreamSetup &streams = GetParam();
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    int full = open("/dev/full", O_WRONLY);
    if (streams.in_closed)
        setup.in = sandbox::kClosed;
    if (streams.out_closed)
        setup.out = sandbox::kClosed;
    else if (streams.out_full)
        setup.out = full;
    if (streams.err_closed)
        setup.err = sandbox::kClosed;

    Console console = Ttycmd(setup, {"ID", "BYE"}).finish();
    close(full);

    EXPECT_EQ(console.status, streams.status);
    EXPECT_EQ(fixtures::settled_wire(device), streams.wire);
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStream, testing::ValuesIn(kClosedStreams),
                         fixtures::case_name);

enum class DevNull : std::uint8_t { Missing, Socket };

struct Unusable {
    const char *name;
    int closed; // the standard stream that is closed
    DevNull null;
    const char *message;
};

// A container's /dev without null, or a socket bound over it: nothing can stand in for a closed
// stream, so ttycmd stops before the port could take that stream's number.
const Unusable kUnusable[] = {
    {"StandardInputWithoutDevNull", 0, DevNull::Missing,
     "ttycmd: standard input is closed, and /dev/null cannot be opened to take its place: No "
     "such file or directory\n"},
    {"StandardOutputWithASocketAtDevNull", 1, DevNull::Socket,
     "ttycmd: standard output is closed, and /dev/null cannot be opened to take its place: No "
     "such device or address\n"},
    // Standard error is the one closed: the message has nowhere to go, the status tells.
    {"StandardErrorWithoutDevNull", 2, DevNull::Missing, ""},
};

class WithoutDevNull : public fixtures::WithDevice<testing::TestWithParam<Unusable>> {};

TEST_P(WithoutDevNull, AClosedStreamEndsTheRunBeforeThePortIsOpened)
{
    SKIP_UNDER_WRAPPER("needs the standard streams and /dev/null itself");
    const Unusable &row = GetParam();
    ScratchDir dir("ttycmd-test");
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    if (row.null == DevNull::Missing) {
        setup.nodes_left_out = {"null"};
    } else {
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = dir / "null";
        ASSERT_LT(path.size(), sizeof address.sun_path);
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
        close(listener);
        setup.binds = {{path, "/dev/null"}};
    }
    (row.closed == 0 ? setup.in : row.closed == 1 ? setup.out : setup.err) = sandbox::kClosed;

    Console console = Ttycmd(setup, {"ID", "BYE"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err, row.message);
    EXPECT_EQ(fixtures::settled_wire(device), "");
    // A fresh pty echoes: had ttycmd opened and set up the port, echo would be off now.
    EXPECT_NE(device.line_settings().c_lflag & ECHO, 0u);
}

INSTANTIATE_TEST_SUITE_P(Closed, WithoutDevNull, testing::ValuesIn(kUnusable), fixtures::case_name);

} // namespace
