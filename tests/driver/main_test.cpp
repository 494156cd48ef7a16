// The real ttycmd binary, run at its build path with a pty at /dev/ttyUSB1.
#include "fixtures/line_mode.h"
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <device.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

using fixtures::Console;
using fixtures::empty_reads;
using fixtures::printed;
using fixtures::run_ttycmd;
using fixtures::sent;
using fixtures::Streams;
using fixtures::Ttycmd;
using simdevice::kCountReport;
using simdevice::kEndOfRun;
using simdevice::pattern;

namespace {

// Each test pairs one ttycmd run with the fixture's simulated device on the other end of the pty:
// the console holds what ttycmd printed and its status, the wire what the device received. Tests
// that must act in the middle of a run keep a Ttycmd object, wait for a known state, then act and
// call finish().
class Driver : public fixtures::WithDevice<> {};

TEST_F(Driver, SendsEveryArgumentAsALineAndPrintsTheRepliesUntilTheCountdownEnds)
{
    // The longest command ttycmd accepts: at 253 bytes the whole run would be refused before the
    // port is opened.
    const std::string longest = pattern(252);
    Console console = run_ttycmd(device, {"ID", "ECHO hello", "", longest, "BYE"});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_EQ(console.err, "");
    // The empty argument still goes out, as a bare newline, and gets an "ERR " reply of its own.
    EXPECT_TEXT(device.wire(), "ID\nECHO hello\n\n" + longest + "\nBYE\n");
    // Each CR LF reply is two reads, its text and an empty line; the four before "bye" and
    // the one after it count, so 9994 of the device's closing empty lines end the run.
    EXPECT_TEXT(console.out, sent("ID") + sent("ECHO hello") + sent("") + sent(longest) +
                                 sent("BYE") +
                                 printed({"TTYSIM 1.0\n", "\n", "hello\n", "\n", "ERR \n", "\n",
                                          "ERR " + longest + "\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(kEndOfRun - 5) + kCountReport);
}

TEST_F(Driver, WithoutArgumentsSendsNothingAndOnlyPrintsTheReplies)
{
    // Queued before ttycmd starts, so the test also fails if opening the port discards waiting
    // input. The CR LF after "ready" gives one empty read and these newlines the other kEndOfRun -
    // 1, just enough to end the run.
    device.send("ready\r\n" + std::string(kEndOfRun - 1, '\n'));

    Console console = run_ttycmd(device, {});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(device.wire(), "");
    EXPECT_TEXT(console.out,
                printed({"ready\n", "\n"}) + empty_reads(kEndOfRun - 1) + kCountReport);
}

TEST_F(Driver, EveryArgumentIsACommandEvenOneThatLooksLikeAnOption)
{
    Console console = run_ttycmd(device, {"--help", "BYE"});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(device.wire(), "--help\nBYE\n");
}

TEST_F(Driver, AWriteThatFailsEndsTheRunAndSendsNoLaterCommand)
{
    // The device stops reading; ttycmd's writes fill the pty and block; then the line hangs up
    // under the blocked write.
    std::vector<std::string> args = {"MUTE"};
    // About 147 kB in all, far more than the pty takes unread. The number in front makes each
    // command unique, and the longest, 244 bytes, stays under the limit of 252.
    for (int n = 0; n < 600; n++)
        args.push_back(std::to_string(n) + ":" + pattern(240));
    Ttycmd run(device.slave_path(), args, Streams::Together);
    ASSERT_TRUE(run.wait_for_output("written:MUTE\n"));
    // Hanging up before ttycmd sleeps in write() would test a different failure, so the test waits
    // for that state first.
    ASSERT_TRUE(fixtures::wait_asleep_on(run.pid(), {SYS_write}, device.slave_path()))
        << "the writes never waited: " << run.out();
    device.hang_up();
    Console console = run.finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    std::string shown = console.out;
    std::string written;
    std::size_t failed = 0;
    // Strips the transcript of each command that went through; failed stops at the index of the
    // first one whose full transcript is not there.
    while (failed < args.size() &&
           shown.compare(written.size(), sent(args[failed]).size(), sent(args[failed])) == 0)
        written += sent(args[failed++]);
    ASSERT_GT(failed, 1u) << "the pty should take some commands before it is full";
    ASSERT_LT(failed, args.size());
    char length[32];
    // The length is in hex and leaves out the newline: "10:" plus 240 bytes is 243, shown as 0xf3.
    // The text must match ttycmd's output byte for byte.
    snprintf(length, sizeof length, "lenght:0x%zx\n", args[failed].size());
    // Compares all the rest of the output, so a later command that was tried would show up here.
    EXPECT_TEXT(shown.substr(written.size()),
                args[failed] + "\n" + length + "write failed!\n" + "write failed\n");
}

TEST_F(Driver, AWriteOnALineStoppedByFlowControlFailsWhenTheLineHangsUp)
{
    // The line's output is stopped, as an XOFF from the device stops it, and that lasts across
    // opening the port: ttycmd's first write waits, then the line hangs up under it.
    ASSERT_EQ(tcflow(device.slave(), TCOOFF), 0);
    Ttycmd run(device.slave_path(), {"first", "second", "third"}, Streams::Together);
    // The command's text is printed before its write returns, so it can be awaited although the
    // write is stuck.
    ASSERT_TRUE(run.wait_for_output("first\n"));
    ASSERT_TRUE(fixtures::wait_asleep_on(run.pid(), {SYS_write}, device.slave_path()))
        << "the first write never waited: " << run.out();
    device.hang_up();
    Console console = run.finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out, "first\nlenght:0x5\nwrite failed!\nwrite failed\n");
    EXPECT_TEXT(device.wire(), "");
}

TEST_F(Driver, TheInterruptKeyLosesNothingAlreadyReceived)
{
    Ttycmd run(device.slave_path(), {"ID", "ECHO hello"});
    // No BYE is sent, so ttycmd is still waiting for input when the signal comes.
    std::string expected =
        sent("ID") + sent("ECHO hello") + printed({"TTYSIM 1.0\n", "\n", "hello\n", "\n"});
    ASSERT_TRUE(run.wait_for_output(expected)) << "printed lines were held back: " << run.out();
    run.signal(SIGINT);
    Console console = run.finish();

    // SIGINT is 2, so the status is 130.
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
    // Starts from a speed other than the expected 38400, so that finding 38400 afterwards proves
    // ttycmd set it, while CRTSCTS is turned on to show that ttycmd leaves it alone.
    struct termios before = device.line_settings();
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    before.c_cflag |= CRTSCTS;
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &before), 0);

    Console console = run_ttycmd(device, {"BYE"});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    struct termios after = device.line_settings();
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(after.c_iflag, fixtures::kInputModes);
    EXPECT_EQ(after.c_oflag, fixtures::kOutputModes);
    EXPECT_EQ(after.c_lflag, fixtures::kLocalModes);
}

} // namespace
