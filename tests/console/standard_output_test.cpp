// Standard output that fails ends the run at once, and one that is only slow loses nothing.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <device.h>
#include <files.h>
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

using fixtures::Console;
using fixtures::empty_reads;
using fixtures::printed;
using fixtures::sent;
using fixtures::Ttycmd;
using simdevice::kCountReport;
using simdevice::kEndOfRun;

namespace {

// A pipe whose reader has gone, as when `ttycmd ... | head -1` has read its line.
int pipe_without_reader()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

struct Failing {
    const char *name;
    std::function<int()> output; // the descriptor for standard output, -1: a capture file
    std::string from_device;     // sent before ttycmd reads
    std::vector<std::string> args;
    std::string printed_before; // what reached standard output before it failed
    std::string error;          // the one line on standard error
    const char *wire;           // what reached the device
    long long file_size_limit;  // the bytes standard output may take, -1: no limit
    int status;
    bool ignore_sigpipe; // as services are often started
};

const std::string kHello = "hello\r\n";
const std::string kFull =
    "ttycmd: writing standard output failed: " + fixtures::error_text(ENOSPC) + "\n";
const std::string kBrokenPipe =
    "ttycmd: writing standard output failed: " + fixtures::error_text(EPIPE) + "\n";
const std::string kTooLarge =
    "ttycmd: writing standard output failed: " + fixtures::error_text(EFBIG) + "\n";

int full_disk()
{
    return open("/dev/full", O_WRONLY);
}

int capture_file()
{
    return -1;
}

// Each row: where standard output goes, what the device has sent, the commands; then what was
// printed, the one line on standard error, what reached the device, and the exit status.
const Failing kFailing[] = {
    {"FullDiskBeforeTheFirstCommand", full_disk, "", {"ID", "BYE"}, "", kFull, "", -1, 1, false},
    {"PipeWithoutReaderWithSigpipeIgnored",
     pipe_without_reader,
     "",
     {"ID", "BYE"},
     "",
     kBrokenPipe,
     "",
     -1,
     1,
     true},
    {"PipeWithoutReaderKillsWithSigpipe",
     pipe_without_reader,
     "",
     {"ID", "BYE"},
     "",
     "",
     "",
     -1,
     128 + SIGPIPE,
     false},
    {"QuietDeviceAndNoReader", pipe_without_reader, kHello, {}, "", kBrokenPipe, "", -1, 1, true},
    // The file may take all but the count report, so the last line is the first to fail.
    {"OnTheCountReport",
     capture_file,
     std::string(kEndOfRun, '\n'),
     {},
     empty_reads(kEndOfRun),
     kTooLarge,
     "",
     2LL * kEndOfRun,
     1,
     false},
    // The reply cannot be printed, and the line hangs up behind it: the first failure is told.
    {"OnAReplyBeforeTheLineHangsUp",
     capture_file,
     "",
     {"ID", "HANGUP"},
     sent("ID") + sent("HANGUP"),
     kTooLarge,
     "ID\nHANGUP\n",
     static_cast<long long>((sent("ID") + sent("HANGUP")).size()),
     1,
     false},
};

class FailingOutput : public fixtures::WithDevice<testing::TestWithParam<Failing>> {};

TEST_P(FailingOutput, EndsTheRunAtOnceWithTheSystemsText)
{
    const Failing &row = GetParam();
    if (!row.from_device.empty())
        device.send(row.from_device);
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    int output = row.output();
    setup.out = output;
    setup.file_size_limit = row.file_size_limit;
    setup.ignored_signals = {SIGXFSZ};
    if (row.ignore_sigpipe)
        setup.ignored_signals.push_back(SIGPIPE);

    Console console = Ttycmd(setup, row.args).finish();
    if (output >= 0)
        close(output);

    EXPECT_EQ(console.status, row.status);
    EXPECT_TEXT(console.out, row.printed_before);
    EXPECT_EQ(console.err, row.error);
    EXPECT_EQ(fixtures::settled_wire(device), row.wire);
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, FailingOutput, testing::ValuesIn(kFailing),
                         fixtures::case_name);

// Under a small RLIMIT_DATA the stream for the console cannot be allocated at start-up: that is
// said as what it is, not as a failed write, for nothing was written. The smallest limit (in
// steps of 8 KiB) under which the loader can start ttycmd leaves no room for its first
// allocation.
TEST(StandardOutputSetUp, ThatCannotBeAllocatedIsNotAFailedWrite)
{
    REQUIRE_PORT_NAMESPACE();
    SKIP_UNDER_WRAPPER("allocates its own memory under the same limit");
    if (fixtures::emulated_here())
        GTEST_SKIP() << "ttycmd runs under qemu-user here, which allocates its own memory under "
                        "the same limit";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts against the data limit: no limit "
                    "lets a sanitizer build start and then fail its first allocation";
#endif
    sandbox::ScratchDir dir("ttycmd-test");
    const std::string log = dir / "err";
    for (int kib = 64; kib <= 2048; kib += 8) {
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        sandbox::PortRun setup;
        setup.argv = {"/bin/sh", "-c", "ulimit -d \"$0\" && exec \"$@\"", std::to_string(kib)};
        for (const std::string &word : fixtures::under_emulator(TTYCMD_BINARY, {"ID"}))
            setup.argv.push_back(word);
        setup.err = err;
        int status = sandbox::wait_exit(sandbox::spawn_with_port(setup), 60);
        close(err);
        std::string said = sandbox::read_file(log);
        if (said.rfind("ttycmd: ", 0) != 0)
            continue; // the loader's own complaint: too small to start at all
        EXPECT_EQ(status, fixtures::kExitFailed);
        EXPECT_EQ(said, "ttycmd: cannot set up standard output: Cannot allocate "
                        "memory\n")
            << "under ulimit -d " << kib;
        return;
    }
    GTEST_SKIP() << "no data limit up to 2 MiB let ttycmd start";
}

class SlowOutput : public fixtures::WithDevice<> {};

TEST_F(SlowOutput, LeftNonBlockingLosesNoLine)
{
    // A parent left the pipe non-blocking; its reader takes a little at a time, so the pipe is
    // full again and again and ttycmd's writes meet EAGAIN.
    std::vector<std::string> lines;
    std::string flood;
    for (int n = 0; n < 1200; n++) {
        lines.push_back(std::to_string(n) + ":" + simdevice::pattern(100) + "\n");
        flood += lines.back();
    }
    device.send(flood + std::string(kEndOfRun, '\n'));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string expected = printed(lines) + empty_reads(kEndOfRun) + kCountReport;
    std::string shown;
    std::thread reader([&] {
        char chunk[4096];
        while (shown.size() < expected.size()) {
            ssize_t got = read(ends[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            shown.append(chunk, static_cast<std::size_t>(got));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.out = ends[1];

    Console console = Ttycmd(setup, {}).finish();
    close(ends[1]);
    reader.join();
    close(ends[0]);

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_EQ(console.err, "");
    EXPECT_TEXT(shown, expected);
}

// A terminal left non-blocking takes what room it has of a write and no more: a line's write to
// a pty whose reader is slow may take part of the line, and the rest must follow, once, from
// where the part ended. (A pipe takes a small write whole or not at all.) The test reads a
// little only while ttycmd waits for room, so the pty is full at nearly every write.
TEST_F(SlowOutput, ToATerminalTakingPartOfEachLineLosesAndRepeatsNothing)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    struct termios raw = {};
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    cfmakeraw(&raw); // the bytes as written: no CR put before each newline
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    ASSERT_EQ(fcntl(terminal, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    // Lines of many lengths, so that the room left ends inside a line at different places.
    std::vector<std::string> lines;
    std::string flood;
    for (std::size_t n = 0; n < 1200; n++) {
        lines.push_back(std::to_string(n) + ":" + simdevice::pattern(60 + (n % 97)) + "\n");
        flood += lines.back();
    }
    device.send(flood + std::string(kEndOfRun, '\n'));
    const std::string expected = printed(lines) + empty_reads(kEndOfRun) + kCountReport;
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.out = terminal;
    Ttycmd run(setup, {});
    close(terminal);

    const pid_t pid = run.pid();
    std::string shown;
    for (bool waits = true; shown.size() < expected.size();) {
        // While ttycmd waits for room, a little; once it has ended, all that is left.
        waits = waits && fixtures::wait_asleep_in(pid, fixtures::poll_calls());
        char chunk[4096];
        ssize_t got = read(master, chunk, waits ? 300 : sizeof chunk);
        if (got > 0)
            shown.append(chunk, static_cast<std::size_t>(got));
        else if (!waits)
            break;
    }
    Console console = run.finish();
    close(master);

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_EQ(console.err, "");
    EXPECT_TEXT(shown, expected);
}

// Fully buffered, what is printed leaves in one write at each wait on the port, not one per line.
// Through a pipe in packet mode (O_DIRECT), where each write is one packet that one read takes,
// "ID BYE" (10001 reads of the port) takes 10005 writes so; line by line it would take 10010.
TEST_F(SlowOutput, IsWrittenOncePerWaitNotOncePerLine)
{
    int ends[2];
    if (pipe2(ends, O_DIRECT) != 0)
        GTEST_SKIP() << "no pipe in packet mode (O_DIRECT) here: " << strerror(errno);
    long packets = 0;
    std::string shown;
    std::thread reader([&] {
        char packet[PIPE_BUF];
        for (ssize_t got; (got = read(ends[0], packet, sizeof packet)) > 0; packets++)
            shown.append(packet, static_cast<std::size_t>(got));
    });
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.out = ends[1];

    Console console = Ttycmd(setup, {"ID", "BYE"}).finish();
    close(ends[1]);
    reader.join();
    close(ends[0]);

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_TEXT(shown, sent("ID") + sent("BYE") + printed({"TTYSIM 1.0\n", "\n", "bye\n", "\n"}) +
                           empty_reads(kEndOfRun - 2) + kCountReport);
    EXPECT_EQ(packets, 10005);
}

TEST_F(SlowOutput, AFullPipeReadAfterAPauseGetsEveryLineWhileTtycmdSleeps)
{
    // The pipe is full before ttycmd starts, and left non-blocking: its first write meets EAGAIN
    // and it must wait, asleep, until the reader takes something.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    std::string filler;
    for (ssize_t put; (put = write(ends[1], chunk.data(), chunk.size())) > 0;)
        filler.append(chunk, 0, static_cast<std::size_t>(put));
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.out = ends[1];
    Ttycmd run(setup, {"ID", "BYE"});
    close(ends[1]);

    // Its first write is the echo of ID; from then on it waits, asleep in poll on the pipe, or
    // spins, making write after write (an emulator's or checker's own writes and sleeps are
    // neither). A pause of a second is the slow reader; the CPU time ttycmd uses meanwhile tells
    // a sleep (none) from a spin (all of it).
    const pid_t pid = run.pid();
    const std::string pipe_file = "/proc/self/fd/" + std::to_string(ends[0]);
    ASSERT_TRUE(fixtures::wait_until(pid, [&] {
        return fixtures::write_calls(pid) > 100 ||
               fixtures::asleep_on(pid, fixtures::poll_calls(), pipe_file);
    }));
    const double before = fixtures::cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double spent = fixtures::cpu_seconds(pid) - before;

    const std::string expected = sent("ID") + sent("BYE") +
                                 printed({"TTYSIM 1.0\n", "\n", "bye\n", "\n"}) +
                                 empty_reads(kEndOfRun - 2) + kCountReport;
    std::string shown = fixtures::arrived(ends[0], filler.size() + expected.size());
    Console console = run.finish();
    close(ends[0]);

    EXPECT_LT(spent, 0.25) << "ttycmd used the CPU while its standard output was full";
    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_EQ(console.err, "");
    ASSERT_GE(shown.size(), filler.size());
    EXPECT_EQ(shown.substr(0, filler.size()), filler);
    EXPECT_TEXT(shown.substr(filler.size()), expected);
}

} // namespace
