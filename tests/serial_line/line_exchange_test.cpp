// The writer and the reply reader: what goes on the wire, how each read is printed, and how a
// line that hangs up ends the run.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include "serial_line.h"

#include <device.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using fixtures::empty_reads;
using fixtures::printed;
using fixtures::run_ttycmd;
using simdevice::kCountReport;
using simdevice::pattern;

namespace {

struct Length {
    const char *name;
    std::string command;
    const char *report;
};

class LengthReport : public fixtures::WithDevice<testing::TestWithParam<Length>> {};

TEST_P(LengthReport, IsTheCommandsLengthInLowerCaseHex)
{
    fixtures::Console console = run_ttycmd(device, {GetParam().command, "BYE"});

    EXPECT_EQ(console.status, fixtures::kExitOk);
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

class Writer : public fixtures::WithDevice<> {};

TEST_F(Writer, WhileAWriteIsHeldByXoffItsLengthIsNotYetReported)
{
    // The device sends XOFF before ttycmd starts (a fresh pty takes flow control, and so does
    // the line mode): once the line's output has stopped, ttycmd's first write waits.
    ASSERT_EQ(write(device.master(), "\x13", 1), 1);
    ASSERT_TRUE(fixtures::output_stopped(device.slave()));
    fixtures::Ttycmd run(device.slave_path(), {"first", "BYE"}, fixtures::Streams::Together);
    ASSERT_TRUE(fixtures::wait_asleep_on(run.pid(), {SYS_write}, device.slave_path())) << run.out();

    EXPECT_TEXT(run.out(), "first\n");
    // XON: the write goes out, and the run goes on to its end.
    device.send("\x11");
    fixtures::Console console = run.finish();

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(console.out, fixtures::sent("first") + fixtures::sent("BYE") +
                                 printed({"ERR first\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(simdevice::kEndOfRun - 2) + kCountReport);
}

struct ReplyCase {
    const char *name;
    std::string from_device;
    std::string shown;
    int counted; // empty lines among the reads: each moves the countdown
};

// Replies sent by the device unasked, read by ttycmd under its line mode. The device then sends
// the empty lines still needed to end the run, so the whole transcript is exact.
const ReplyCase kReplies[] = {
    {"CrLfGivesTextThenEmptyLine", "hello\r\n", printed({"hello\n", "\n"}), 1},
    {"LfAloneGivesOneRead", "hello\n", printed({"hello\n"}), 0},
    {"EmptyLineCounts", "\n", printed({"\n"}), 1},
    {"EofAtLineStartReadsZeroBytes", "\x04", printed({""}), 0},
    {"EofAfterTextEndsLineUndelivered", "ab\x04", printed({"ab"}), 0},
    {"OneByteThatIsNoNewlineDoesNotCount", "a\x04", printed({"a"}), 0},
    {"NulCutsThePrintedText", std::string("a\0b\n", 4), printed({"a"}), 0},
    {"NulFirstIsNotAnEmptyLine", std::string("\0\n", 2), printed({""}), 0},
    {"EraseRemovesCharacterBefore",
     "abc\x7f"
     "d\n",
     printed({"abd\n"}), 0},
    {"KillDiscardsPendingLine", "abc\x15xyz\n", printed({"xyz\n"}), 0},
    {"FlowBytesAreNotData",
     "a\x13"
     "b\x11"
     "c\n",
     printed({"abc\n"}), 0},
    {"InterruptByteIsData", "\x01\n", printed({"\x01\n"}), 0},
    {"LineOf600ArrivesAs512And89", pattern(600) + "\n",
     printed({pattern(512), pattern(600).substr(512) + "\n"}), 0},
    {"ExactFitLeavesNewlineToNextRead", pattern(512) + "\n", printed({pattern(512), "\n"}), 1},
    {"LineOf511FitsOneRead", pattern(511) + "\n", printed({pattern(511) + "\n"}), 0},
    // A read is printed from its own bytes alone: past them lie the longer line read before.
    {"ShortReadAfterALongOnePrintsOnlyItsOwnBytes", pattern(100) + "\nab\x04",
     printed({pattern(100) + "\n", "ab"}), 0},
    // The zero byte as the last of a read, in one that fills the whole buffer.
    {"NulEndingAFullReadCutsIt", pattern(511) + std::string(1, '\0') + "\n",
     printed({pattern(511), "\n"}), 1},
};

class ReplyRead : public fixtures::WithDevice<testing::TestWithParam<ReplyCase>> {};

TEST_P(ReplyRead, IsPrintedAndCountedAsTheLineModeDeliversIt)
{
    const ReplyCase &reply = GetParam();
    device.send(reply.from_device +
                std::string(static_cast<std::size_t>(simdevice::kEndOfRun - reply.counted), '\n'));

    fixtures::Console console = run_ttycmd(device, {});

    EXPECT_EQ(console.status, fixtures::kExitOk) << console.err;
    EXPECT_EQ(console.err, "");
    EXPECT_TEXT(console.out,
                reply.shown + empty_reads(simdevice::kEndOfRun - reply.counted) + kCountReport);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyRead, testing::ValuesIn(kReplies), fixtures::case_name);

class Countdown : public fixtures::WithDevice<> {};

TEST_F(Countdown, EndsAtThe9999thEmptyLineNotThe9998th)
{
    device.send(std::string(9998, '\n') + "still reading\n" + "\n" + "after the end\n");

    fixtures::Console console = run_ttycmd(device, {});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(console.out, empty_reads(9998) + printed({"still reading\n", "\n"}) + kCountReport);
}

TEST_F(Countdown, RepliesWaitingBeforeThePortWasOpenedArePrintedFirst)
{
    // With echo off the device sends at once; its lines wait in the pty until ttycmd reads.
    struct termios quiet = device.line_settings();
    quiet.c_lflag &= ~tcflag_t{ECHO};
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &quiet), 0);
    device.send("early\r\n");
    struct pollfd queued = {device.slave(), POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 10000), 1) << "the early reply never reached the port";

    fixtures::Console console = run_ttycmd(device, {"BYE"});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(console.out, fixtures::sent("BYE") + printed({"early\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(simdevice::kEndOfRun - 2) + kCountReport);
}

TEST_F(Countdown, RepliesQueuedWhileCommandsWereSentArePrintedAfterThem)
{

    fixtures::Console console = run_ttycmd(device, {"ECHO one", "ECHO two", "BYE"});

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(console.out, fixtures::sent("ECHO one") + fixtures::sent("ECHO two") +
                                 fixtures::sent("BYE") +
                                 printed({"one\n", "\n", "two\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(simdevice::kEndOfRun - 3) + kCountReport);
}

struct OtherMode {
    const char *name;
    std::function<void(struct termios &)> change;
};

// What another program that opens the port leaves on it: a serial library's raw mode (VMIN 0,
// VTIME 0), or `stty -F /dev/ttyUSB1 -icanon`. Every read then returns at once, 0 bytes when
// nothing waits.
const OtherMode kOtherModes[] = {
    {"SerialLibraryRawMode",
     [](struct termios &mode) {
         cfmakeraw(&mode);
         mode.c_cc[VMIN] = 0;
         mode.c_cc[VTIME] = 0;
     }},
    {"SttyMinusIcanon", [](struct termios &mode) { mode.c_lflag &= ~tcflag_t{ICANON}; }},
};

class ModeChangedMeanwhile : public fixtures::WithDevice<testing::TestWithParam<OtherMode>> {};

TEST_P(ModeChangedMeanwhile, LeavesTheReaderWaitingForInputNotSpinning)
{
    fixtures::Ttycmd run(device.slave_path(), {"ID"});
    const std::string replies = fixtures::sent("ID") + printed({"TTYSIM 1.0\n", "\n"});
    ASSERT_TRUE(run.wait_for_output(replies));
    struct termios mode = device.line_settings();
    GetParam().change(mode);
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &mode), 0);
    device.send("x\n");
    ASSERT_TRUE(run.wait_for_output(printed({"x\n"})));

    // After x one empty read is printed as an empty line; then ttycmd waits for the next byte.
    // The read that waited when the mode changed keeps its canonical wait and returns x. Restarted
    // meanwhile (qemu-user and valgrind restart a call their own signals interrupted, as ttycmd
    // does after EINTR) it reads in the new mode and returns 0 bytes at once: that empty line
    // then comes first.
    EXPECT_TRUE(run.wait_quiet()) << "ttycmd keeps printing empty reads";
    run.signal(SIGINT);
    fixtures::Console console = run.finish();
    EXPECT_EQ(console.status, 128 + SIGINT);
    const std::string woken_first = replies + printed({"", "x\n", ""});
    if (console.out == woken_first)
        return;
    EXPECT_TEXT(console.out, replies + printed({"x\n", ""}));
}

INSTANTIATE_TEST_SUITE_P(ByAnotherProgram, ModeChangedMeanwhile, testing::ValuesIn(kOtherModes),
                         fixtures::case_name);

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
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.session_leader = GetParam().session_leader;
    fixtures::Ttycmd run(setup, {"ID"});
    const std::string replies = fixtures::sent("ID") + printed({"TTYSIM 1.0\n", "\n"});
    ASSERT_TRUE(run.wait_for_output(replies));
    if (GetParam().stopped)
        run.stop();
    else
        ASSERT_TRUE(fixtures::wait_asleep_on(run.pid(), {SYS_read}, device.slave_path()));
    device.hang_up();
    if (GetParam().stopped)
        run.signal(SIGCONT);
    fixtures::Console console = run.finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out, replies);
    EXPECT_EQ(console.err, "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n");
}

INSTANTIATE_TEST_SUITE_P(Line, LineHangsUp, testing::ValuesIn(kHangUps), fixtures::case_name);

class Reader : public fixtures::WithDevice<> {};

// Waits (deadline 60 s) until the child has ended, leaving it unreaped: its /proc entry stays.
bool ended(pid_t pid)
{
    for (int tries = 0; tries < 60000; tries++) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0)
            return false;
        if (info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(Reader, EverythingPrintedIsOutBeforeItWaitsAndEachLineIsOneWrite)
{
    // The device reads nothing yet: both commands go out, then ttycmd waits in its first read,
    // and all it printed must already be out of the process.
    device.pause_reading(true);
    fixtures::Ttycmd run(device.slave_path(), {"ID", "BYE"});
    const pid_t pid = run.pid();
    ASSERT_TRUE(fixtures::wait_asleep_on(pid, {SYS_read}, device.slave_path())) << run.out();
    EXPECT_TEXT(run.out(), fixtures::sent("ID") + fixtures::sent("BYE"));
    // A wrapper (valgrind) or an emulator may make writes of its own, and so does the sandbox
    // of a user who is not root before it starts ttycmd (its user namespace's maps). Whether
    // it is emulated is seen while it runs: an ended process's /proc shows no program.
    const bool plain = std::getenv("TTYCMD_WRAPPER") == nullptr && !fixtures::emulated(pid);
    const bool counted = plain && geteuid() == 0;
    // Each command's echo before its port write, the two port writes, and the lengths and
    // "written:" lines before the read.
    if (counted) {
        EXPECT_EQ(fixtures::write_calls(pid), 5);
    }

    device.pause_reading(false);
    ASSERT_TRUE(ended(pid));
    // Then one write for each of the 10001 reads (TTYSIM, its CR, bye, its CR, 9997 empty
    // lines), and the count report as the run ends. An ended process's /proc files belong to
    // the root of the first user namespace, so inside another (a fresh root entered as its
    // root, a user's namespace) they cannot be read: 0 writes then means not counted.
    const long writes = counted ? fixtures::write_calls(pid) : -1;
    if (writes > 0) {
        EXPECT_EQ(writes, 5 + 10001 + 1);
    }
    fixtures::Console console = run.finish();

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(console.out, fixtures::sent("ID") + fixtures::sent("BYE") +
                                 printed({"TTYSIM 1.0\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(simdevice::kEndOfRun - 2) + kCountReport);
    if (!counted && plain)
        GTEST_SKIP() << "needs root to count ttycmd's writes: a user's sandbox writes its user "
                        "namespace's maps from the same process first";
    if (writes == 0)
        GTEST_SKIP() << "the ended ttycmd's /proc/PID/io cannot be read here (it belongs to the "
                        "first user namespace's root once the process has ended): its writes "
                        "after the wait were not counted";
}

// Another program's TIOCSETD on the port, even to the line discipline it has, sends every
// reader blocked on it away with EAGAIN while the change is made: ttycmd waits and reads on.
TEST_F(Reader, ALineDisciplineChangeMeanwhileIsAWaitNotAFailedRead)
{
    fixtures::Ttycmd run(device.slave_path(), {"ID"});
    const std::string replies = fixtures::sent("ID") + printed({"TTYSIM 1.0\n", "\n"});
    ASSERT_TRUE(run.wait_for_output(replies));
    ASSERT_TRUE(fixtures::wait_asleep_in(run.pid(), {SYS_read})) << run.out();
    int terminal_discipline = N_TTY;
    ASSERT_EQ(ioctl(device.slave(), TIOCSETD, &terminal_discipline), 0) << strerror(errno);
    device.send("after\r\n" + std::string(simdevice::kEndOfRun - 2, '\n'));
    fixtures::Console console = run.finish();

    EXPECT_EQ(console.status, fixtures::kExitOk) << console.err;
    EXPECT_EQ(console.err, "");
    EXPECT_TEXT(console.out, replies + printed({"after\n", "\n"}) +
                                 empty_reads(simdevice::kEndOfRun - 2) + kCountReport);
}

TEST_F(Reader, AHangUpWhileWaitingForRepliesEndsTheRunInsteadOfSpinning)
{
    fixtures::Console console = run_ttycmd(device, {"ID", "HANGUP"});

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out,
                fixtures::sent("ID") + fixtures::sent("HANGUP") + printed({"TTYSIM 1.0\n", "\n"}));
    EXPECT_EQ(console.err, "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n");
}

} // namespace
