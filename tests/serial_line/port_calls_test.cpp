// The exchange's calls themselves, writeport and PrintReceivedData, on a pty slave opened in a
// child process (they keep process-wide state: the port's fd, STOP): interrupted again and
// again, called a second time, and failing.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include "serial_line.h"

#include <device.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

using fixtures::empty_reads;
using fixtures::printed;
using simdevice::kCountReport;
using simdevice::pattern;

namespace {

// A caught signal arriving every 200 microseconds interrupts every wait on the port.
void interrupt_often()
{
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, nullptr); // no SA_RESTART: blocked calls return EINTR
    struct itimerval every = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

int open_port(const simdevice::PtyDevice &device)
{
    fd = open(device.slave_path().c_str(), O_RDWR | O_NOCTTY);
    return initport(fd);
}

TEST(Interrupted, WritesAreContinuedUntilEveryByteIsOut)
{
    simdevice::PtyDevice device;
    device.start();
    device.pause_reading(true);
    const std::string command = pattern(kCommandMax);
    const int lines = 400; // 100 kB: more than the pty holds, so the writer has to wait
    fixtures::Console console = fixtures::in_child(
        [&] {
            open_port(device);
            interrupt_often();
            char line[kCommandBufferSize];
            for (int n = 0; n < lines; n++) {
                strcpy(line, command.c_str());
                if (!writeport(fd, line))
                    return fixtures::kCallFailed;
            }
            return fixtures::kCallDone;
        },
        [&](pid_t child) {
            // Once the writes wait on the full line (interrupted again and again), it is read.
            EXPECT_TRUE(fixtures::wait_asleep_on(child, {SYS_write}, device.slave_path()));
            device.pause_reading(false);
        });

    EXPECT_EQ(console.status, fixtures::kCallDone) << console.err;
    std::string reports, wire;
    for (int n = 0; n < lines; n++) {
        reports += "lenght:0xfc\n";
        wire += command + "\n";
    }
    EXPECT_TEXT(console.out, reports);
    ASSERT_TRUE(device.wait_for_wire(wire.size(), 60));
    EXPECT_TEXT(device.wire(), wire);
}

TEST(Interrupted, ReadsAreMadeAgainWithoutPrintingOrCounting)
{
    simdevice::PtyDevice device;
    device.start();
    fixtures::Console console = fixtures::in_child(
        [&] {
            open_port(device);
            interrupt_often();
            return PrintReceivedData();
        },
        [&](pid_t child) {
            // Each reply once the reads wait on the line (interrupted again and again): the
            // first, and the empty lines once it has been read.
            const std::string port = device.slave_path();
            EXPECT_TRUE(fixtures::wait_asleep_on(child, {SYS_read}, port));
            const long before = fixtures::bytes_read(child);
            device.send("one\r\n");
            EXPECT_TRUE(fixtures::wait_until(child, [&] {
                return fixtures::bytes_read(child) > before &&
                       fixtures::asleep_on(child, {SYS_read}, port);
            }));
            device.send(std::string(simdevice::kEndOfRun - 1, '\n'));
        });

    EXPECT_EQ(console.status, fixtures::kCallDone) << console.err;
    EXPECT_TEXT(console.out,
                printed({"one\n", "\n"}) + empty_reads(simdevice::kEndOfRun - 1) + kCountReport);
}

// The reader runs once: once its countdown has ended (STOP set), a second call returns at once,
// reading nothing, so what the device sent after the 9999th empty line stays queued.
TEST(Finished, ASecondCallOfTheReaderReadsNothing)
{
    simdevice::PtyDevice device;
    device.start();
    device.send(std::string(simdevice::kEndOfRun, '\n') + "late\r\n");

    fixtures::Console console = fixtures::in_child([&] {
        open_port(device);
        int first = PrintReceivedData();
        printf("again:\n");
        int second = PrintReceivedData();
        fflush(stdout);
        char left[16] = {};
        ssize_t got = read(fd, left, sizeof left - 1);
        printf("left:%s", got > 0 ? left : "");
        return first == 1 && second == 1 ? fixtures::kCallDone : fixtures::kCallFailed;
    });

    EXPECT_EQ(console.status, fixtures::kCallDone) << console.err;
    EXPECT_TEXT(console.out,
                empty_reads(simdevice::kEndOfRun) + kCountReport + "again:\n" + "left:late\n");
}

TEST(FailedCalls, AReadErrorEndsTheReaderWithTheSystemsText)
{
    fixtures::Console console = fixtures::in_child([] {
        fd = open("/dev/null", O_WRONLY);
        return PrintReceivedData();
    });

    EXPECT_EQ(console.status, fixtures::kCallFailed);
    EXPECT_TEXT(console.out, "");
    EXPECT_EQ(console.err,
              "ttycmd: reading /dev/ttyUSB1 failed: " + fixtures::error_text(EBADF) + "\n");
}

TEST(FailedCalls, AWriteErrorIsReportedAfterTheLength)
{
    fixtures::Console console = fixtures::in_child([] {
        char line[kCommandBufferSize] = "ID";
        int result = writeport(open("/dev/null", O_RDONLY), line);
        printf("buffer:%s", line);
        return result;
    });

    EXPECT_EQ(console.status, fixtures::kCallFailed);
    EXPECT_TEXT(console.out, "lenght:0x2\nbuffer:ID\n");
    EXPECT_EQ(console.err, "write failed!\n");
}

} // namespace
