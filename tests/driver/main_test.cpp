// The real ttycmd binary, run at its build path with a pty at /dev/ttyUSB1.
#include "fixtures/line_mode.h"
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <device.h>
#include <files.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

using fixtures::Console;
using fixtures::empty_reads;
using fixtures::kCountEnd;
using fixtures::printed;
using fixtures::run_ttycmd;
using fixtures::sent;
using fixtures::Streams;
using fixtures::Ttycmd;
using simdevice::kEndOfRun;
using simdevice::pattern;

namespace {

class Driver : public fixtures::WithDevice<> {};

TEST_F(Driver, SendsEveryArgumentAsALineAndPrintsTheRepliesUntilTheCountdownEnds)
{
    const std::string longest = pattern(252);
    Console console = run_ttycmd(device, {"ID", "ECHO hello", "", longest, "BYE"});

    EXPECT_EQ(console.status, 0);
    EXPECT_EQ(console.err, "");
    EXPECT_TEXT(device.wire(), "ID\nECHO hello\n\n" + longest + "\nBYE\n");
    // Each CR LF reply is two reads, its text and an empty line; the four before "bye" and
    // the one after it count, so 9994 of the device's closing empty lines end the run.
    EXPECT_TEXT(console.out, sent("ID") + sent("ECHO hello") + sent("") + sent(longest) +
                                 sent("BYE") +
                                 printed({"TTYSIM 1.0\n", "\n", "hello\n", "\n", "ERR \n", "\n",
                                          "ERR " + longest + "\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(kEndOfRun - 5) + kCountEnd);
}

struct Length {
    const char *name;
    std::string command;
    const char *report;
};

class LengthReport : public fixtures::WithDevice<testing::TestWithParam<Length>> {};

TEST_P(LengthReport, IsTheCommandsLengthInLowerCaseHex)
{
    Console console = run_ttycmd(device, {GetParam().command, "BYE"});

    EXPECT_EQ(console.status, 0);
    std::string first = GetParam().command + "\n" + GetParam().report + "\nwritten:";
    EXPECT_EQ(console.out.substr(0, first.size()), first);
    EXPECT_EQ(device.wire().substr(0, GetParam().command.size() + 1), GetParam().command + "\n");
}

const Length kLengths[] = {
    {"Empty", "", "lenght:0x0"},
    {"Two", "ID", "lenght:0x2"},
    {"TwentySixInHex", pattern(26), "lenght:0x1a"},
    {"TheLongest", pattern(252), "lenght:0xfc"},
};

INSTANTIATE_TEST_SUITE_P(Commands, LengthReport, testing::ValuesIn(kLengths), fixtures::case_name);

TEST_F(Driver, WithoutArgumentsSendsNothingAndOnlyPrintsTheReplies)
{
    device.send("ready\r\n" + std::string(kEndOfRun - 1, '\n'));

    Console console = run_ttycmd(device, {});

    EXPECT_EQ(console.status, 0);
    EXPECT_TEXT(device.wire(), "");
    EXPECT_TEXT(console.out, printed({"ready\n", "\n"}) + empty_reads(kEndOfRun - 1) + kCountEnd);
}

TEST_F(Driver, EveryArgumentIsACommandEvenOneThatLooksLikeAnOption)
{
    Console console = run_ttycmd(device, {"--help", "BYE"});

    EXPECT_EQ(console.status, 0);
    EXPECT_TEXT(device.wire(), "--help\nBYE\n");
}

struct ErrorStream {
    const char *name;
    bool write_only; // `2>file`: stdio cannot open a second stream for reading on it
};

const ErrorStream kErrorStreams[] = {
    {"ReadAndWrite", false},
    {"WriteOnlyAsWith2ToAFile", true},
};

class DriverWithoutPort : public testing::TestWithParam<ErrorStream> {};

TEST_P(DriverWithoutPort, ReportsTheDevicePathAndTheSystemsErrorTextAndOneHint)
{
    REQUIRE_PORT_NAMESPACE();
    simdevice::ScratchDir dir("ttycmd-test");
    const std::string log = dir / "err";
    simdevice::PortRun setup;
    int file = -1;
    if (GetParam().write_only) {
        file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        setup.err = file;
    }
    Console console = Ttycmd(setup, {"ID"}).finish();
    if (file >= 0) {
        close(file);
        console.err = simdevice::read_file(log);
    }

    EXPECT_EQ(console.status, 1);
    EXPECT_TEXT(console.out, "");
    // The line after it lists the host's serial ports (open_failure_test pins it down); that
    // it comes at all shows the open's error was still known after the first line went out.
    const std::string first = "ttycmd: cannot open /dev/ttyUSB1: No such file or directory\n";
    EXPECT_EQ(console.err.substr(0, first.size()), first);
    std::string hint = console.err.substr(std::min(first.size(), console.err.size()));
    EXPECT_EQ(hint.rfind("ttycmd: ", 0), 0u) << "no hint after the error: " << console.err;
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << console.err;
}

INSTANTIATE_TEST_SUITE_P(StandardError, DriverWithoutPort, testing::ValuesIn(kErrorStreams),
                         fixtures::case_name);

struct Overlong {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class OverlongCommand : public fixtures::WithDevice<testing::TestWithParam<Overlong>> {};

TEST_P(OverlongCommand, IsRefusedBeforeThePortIsOpened)
{
    Console console = run_ttycmd(device, GetParam().args);

    EXPECT_EQ(console.status, 1);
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

TEST_F(Driver, AWriteThatFailsEndsTheRunAndSendsNoLaterCommand)
{
    // The device stops reading; ttycmd's writes fill the pty and block; then the line hangs up
    // under the blocked write.
    std::vector<std::string> args = {"MUTE"};
    for (int n = 0; n < 600; n++)
        args.push_back(std::to_string(n) + ":" + pattern(240));
    Ttycmd run(device.slave_path(), args, Streams::Together);
    ASSERT_TRUE(run.wait_for_output("written:MUTE\n"));
    ASSERT_TRUE(run.wait_quiet());
    device.hang_up();
    Console console = run.finish();

    EXPECT_EQ(console.status, 1);
    std::string shown = console.out;
    std::string written;
    std::size_t failed = 0;
    while (failed < args.size() &&
           shown.compare(written.size(), sent(args[failed]).size(), sent(args[failed])) == 0)
        written += sent(args[failed++]);
    ASSERT_GT(failed, 1u) << "the pty should take some commands before it is full";
    ASSERT_LT(failed, args.size());
    char length[32];
    snprintf(length, sizeof length, "lenght:0x%zx\n", args[failed].size());
    EXPECT_TEXT(shown.substr(written.size()),
                args[failed] + "\n" + length + "write failed!\n" + "write failed\n");
}

TEST_F(Driver, AWriteOnALineStoppedByFlowControlFailsWhenTheLineHangsUp)
{
    // The line's output is stopped, as an XOFF from the device stops it, and that lasts across
    // opening the port: ttycmd's first write waits, then the line hangs up under it.
    ASSERT_EQ(tcflow(device.slave(), TCOOFF), 0);
    Ttycmd run(device.slave_path(), {"first", "second", "third"}, Streams::Together);
    ASSERT_TRUE(run.wait_for_output("first\n"));
    ASSERT_TRUE(run.wait_quiet());
    device.hang_up();
    Console console = run.finish();

    EXPECT_EQ(console.status, 1);
    EXPECT_TEXT(console.out, "first\nlenght:0x5\nwrite failed!\nwrite failed\n");
    EXPECT_TEXT(device.wire(), "");
}

TEST_F(Driver, WhileAWriteIsHeldByXoffItsLengthIsNotYetReported)
{
    // The device sends XOFF before ttycmd starts (a fresh pty takes flow control, and so does
    // the line mode): once the line's output has stopped, ttycmd's first write waits.
    ASSERT_EQ(write(device.master(), "\x13", 1), 1);
    ASSERT_TRUE(fixtures::output_stopped(device.slave()));
    Ttycmd run(device.slave_path(), {"first", "BYE"}, Streams::Together);
    ASSERT_TRUE(fixtures::wait_asleep_in(run.pid(), {SYS_write})) << run.out();

    EXPECT_TEXT(run.out(), "first\n");
    // XON: the write goes out, and the run goes on to its end.
    device.send("\x11");
    Console console = run.finish();

    EXPECT_EQ(console.status, 0);
    EXPECT_TEXT(console.out, sent("first") + sent("BYE") +
                                 printed({"ERR first\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(kEndOfRun - 2) + kCountEnd);
}

struct HangUp {
    const char *name;
    bool session_leader; // started by setsid, as services and some launchers start it
    bool stopped;        // not blocked in read when the line goes: every read then returns 0
};

const HangUp kHangUps[] = {
    {"WhileWaitingInRead", false, false},
    {"WhileStopped", false, true},
    {"OfASessionLeader", true, false},
};

class LineHangsUp : public fixtures::WithDevice<testing::TestWithParam<HangUp>> {};

TEST_P(LineHangsUp, EndsTheRunAsDeviceGoneInsteadOfSpinning)
{
    simdevice::PortRun setup;
    setup.port = device.slave_path();
    setup.session_leader = GetParam().session_leader;
    Ttycmd run(setup, {"ID"});
    const std::string replies = sent("ID") + printed({"TTYSIM 1.0\n", "\n"});
    ASSERT_TRUE(run.wait_for_output(replies));
    if (GetParam().stopped)
        run.stop();
    device.hang_up();
    if (GetParam().stopped)
        run.signal(SIGCONT);
    Console console = run.finish();

    EXPECT_EQ(console.status, 1);
    EXPECT_TEXT(console.out, replies);
    EXPECT_EQ(console.err, "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n");
}

INSTANTIATE_TEST_SUITE_P(Line, LineHangsUp, testing::ValuesIn(kHangUps), fixtures::case_name);

TEST_F(Driver, AHangUpWhileWaitingForRepliesEndsTheRunInsteadOfSpinning)
{
    Console console = run_ttycmd(device, {"ID", "HANGUP"});

    EXPECT_EQ(console.status, 1);
    EXPECT_TEXT(console.out, sent("ID") + sent("HANGUP") + printed({"TTYSIM 1.0\n", "\n"}));
    EXPECT_EQ(console.err, "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n");
}

TEST_F(Driver, TheInterruptKeyLosesNothingAlreadyReceived)
{
    Ttycmd run(device.slave_path(), {"ID", "ECHO hello"});
    std::string expected =
        sent("ID") + sent("ECHO hello") + printed({"TTYSIM 1.0\n", "\n", "hello\n", "\n"});
    ASSERT_TRUE(run.wait_for_output(expected)) << "printed lines were held back: " << run.out();
    run.signal(SIGINT);
    Console console = run.finish();

    EXPECT_EQ(console.status, 128 + SIGINT);
    EXPECT_TEXT(console.out, expected);
}

TEST_F(Driver, OutputLinesAndErrorLinesKeepTheirOrderInOneFile)
{
    Console console = run_ttycmd(device, {"ID", "HANGUP"}, Streams::Together);

    EXPECT_TEXT(console.out, sent("ID") + sent("HANGUP") + printed({"TTYSIM 1.0\n", "\n"}) +
                                 "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n");
}

TEST_F(Driver, LeavesThePortInItsLineMode)
{
    struct termios before = device.line_settings();
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    before.c_cflag |= CRTSCTS;
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &before), 0);

    Console console = run_ttycmd(device, {"BYE"});

    EXPECT_EQ(console.status, 0);
    struct termios after = device.line_settings();
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(after.c_iflag, fixtures::kInputModes);
    EXPECT_EQ(after.c_oflag, fixtures::kOutputModes);
    EXPECT_EQ(after.c_lflag, fixtures::kLocalModes);
}

} // namespace
