// The port taken for the run: a second ttycmd, or another program that holds the port's lock,
// is turned away before anything is written, and the run that has the port keeps its replies.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <device.h>
#include <files.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

using fixtures::Console;
using fixtures::empty_reads;
using fixtures::printed;
using fixtures::sent;
using fixtures::Ttycmd;
using simdevice::kCountReport;
using simdevice::kEndOfRun;

namespace {

// "ttycmd: /dev/ttyUSB1 is in use: process PID (NAME) holds its lock; ...", NAME as the kernel
// keeps it for that process (a checker in TTYCMD_WRAPPER runs under a name of its own).
std::string in_use_by(pid_t holder)
{
    std::string name = sandbox::read_file("/proc/" + std::to_string(holder) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return "ttycmd: /dev/ttyUSB1 is in use: process " + std::to_string(holder) + " (" + name +
           ") holds its lock; wait until it is done with the port, or end it\n";
}

class PortTaken : public fixtures::WithDevice<> {};

TEST_F(PortTaken, BySecondRunWhileTheFirstWaitsForReplies)
{
    Ttycmd first(device.slave_path(), {"ID"});
    const std::string replies = sent("ID") + printed({"TTYSIM 1.0\n", "\n"});
    ASSERT_TRUE(first.wait_for_output(replies));
    ASSERT_TRUE(fixtures::wait_asleep_in(first.pid(), {SYS_read})) << first.out();

    Console second = Ttycmd(device.slave_path(), {"BYE"}).finish();

    EXPECT_EQ(second.status, fixtures::kExitFailed);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, in_use_by(first.pid()));
    EXPECT_EQ(fixtures::settled_wire(device), "ID\n");
    // The first run still has the line to itself: every reply is its own.
    device.send("after\r\n" + std::string(kEndOfRun - 2, '\n'));
    Console console = first.finish();
    EXPECT_EQ(console.status, fixtures::kExitOk) << console.err;
    EXPECT_EQ(console.err, "");
    EXPECT_TEXT(console.out,
                replies + printed({"after\n", "\n"}) + empty_reads(kEndOfRun - 2) + kCountReport);
    // The lock went with the first run: the port is free for the next program.
    EXPECT_EQ(flock(device.slave(), LOCK_EX | LOCK_NB), 0) << strerror(errno);
}

// Any program that locks the port as serial tools do, with a shared lock too, keeps ttycmd out.
TEST_F(PortTaken, ByAnotherProgramsLock)
{
    for (int kind : {LOCK_EX, LOCK_SH}) {
        ASSERT_EQ(flock(device.slave(), kind | LOCK_NB), 0);

        Console console = Ttycmd(device.slave_path(), {"ID"}).finish();

        EXPECT_EQ(console.status, fixtures::kExitFailed);
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.err, in_use_by(getpid()));
        ASSERT_EQ(flock(device.slave(), LOCK_UN), 0);
    }
    EXPECT_EQ(fixtures::settled_wire(device), "");
}

} // namespace
