// A message on standard error arrives whole even when standard error is full and was left
// non-blocking: it is waited out, as standard output is.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <files.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

using fixtures::Console;
using fixtures::Ttycmd;

namespace {

const char kGone[] = "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n";

// Where ttycmd's standard output and error both go, full and non-blocking: `writer` is given
// to ttycmd, `reader` shows what arrived. free() makes room: the pipe's reader reads what
// filled it, the terminal's user presses ^Q.
struct FullConsole {
    FullConsole() = default;
    FullConsole(const FullConsole &) = delete;
    FullConsole &operator=(const FullConsole &) = delete;
    int writer = -1;
    int reader = -1;
    std::string filler;
    virtual void free() = 0;
    // The file ttycmd waits on while it is full (a name the test can stat).
    virtual std::string file() const = 0;
    virtual ~FullConsole()
    {
        close(writer);
        close(reader);
    }
};

// A pipe of one page, 4 KiB, filled to the brim before ttycmd starts, as a parent that shares
// it and reads slowly leaves it.
struct FullPipe : FullConsole {
    FullPipe()
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        reader = ends[0];
        writer = ends[1];
        fcntl(writer, F_SETPIPE_SZ, 4096);
        fcntl(writer, F_SETFL, O_NONBLOCK);
        const std::string chunk(512, 'x');
        for (;;) {
            ssize_t put = write(writer, chunk.data(), chunk.size());
            if (put <= 0)
                break;
            filler.append(chunk, 0, static_cast<std::size_t>(put));
        }
    }
    std::string file() const override { return "/proc/self/fd/" + std::to_string(reader); }
    void free() override
    {
        std::string got(filler.size(), 0);
        std::size_t have = 0;
        while (have < got.size()) {
            ssize_t n = read(reader, &got[have], got.size() - have);
            if (n <= 0)
                break;
            have += static_cast<std::size_t>(n);
        }
    }
};

// A terminal whose output the user stopped with ^S, left non-blocking: ^S is typed on the
// terminal's keyboard side, and ^Q starts it again.
struct StoppedTerminal : FullConsole {
    StoppedTerminal()
    {
        reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0)
            return;
        writer = open(ptsname(reader), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct termios settings = {};
        tcgetattr(writer, &settings);
        settings.c_oflag &= ~tcflag_t{OPOST}; // the newline arrives as it was written
        settings.c_iflag |= IXON;             // as a new terminal has it: ^S and ^Q are taken
        tcsetattr(writer, TCSANOW, &settings);
        if (write(reader, "\x13", 1) != 1 || !fixtures::output_stopped(writer)) {
            close(writer);
            writer = -1;
        }
    }
    std::string file() const override { return ptsname(reader); }
    void free() override
    {
        ssize_t sent = write(reader, "\x11", 1);
        (void)sent;
    }
};

struct Full {
    const char *name;
    FullConsole *(*make)();
};

const Full kFull[] = {
    {"PipeLeftNonBlocking", [] { return static_cast<FullConsole *>(new FullPipe); }},
    {"TerminalStoppedByControlS", [] { return static_cast<FullConsole *>(new StoppedTerminal); }},
};

class FullStandardError : public fixtures::WithDevice<testing::TestWithParam<Full>> {};

TEST_P(FullStandardError, GetsTheMessageOnceItIsRead)
{
    std::unique_ptr<FullConsole> console(GetParam().make());
    ASSERT_GE(console->writer, 0);
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.out = console->writer;
    setup.err = console->writer;
    Ttycmd run(setup, {});
    ASSERT_TRUE(fixtures::wait_asleep_on(run.pid(), {SYS_read}, device.slave_path()))
        << "never waited on the port";

    // The line hangs up: the message meets a full standard error, and ttycmd must wait there.
    device.hang_up();
    ASSERT_TRUE(fixtures::wait_asleep_on(run.pid(), fixtures::poll_calls(), console->file()))
        << "never waited on its full standard error";
    console->free();
    Console finished = run.finish();

    EXPECT_EQ(finished.status, fixtures::kExitFailed);
    EXPECT_EQ(fixtures::arrived(console->reader, sizeof kGone - 1), kGone);
}

INSTANTIATE_TEST_SUITE_P(StandardError, FullStandardError, testing::ValuesIn(kFull),
                         fixtures::case_name);

// A message longer than 4096 bytes is cut to 4096 with its newline: here the one that names a
// dangling link at the port's path, whose target is 4000 bytes long.
TEST(LongMessage, IsCutToItsLimitWithItsNewline)
{
    REQUIRE_PORT_NAMESPACE();
    sandbox::ScratchDir dir("ttycmd-test");
    std::string target;
    for (int folder = 0; folder < 40; folder++)
        target += "/" + std::string(99, 'a'); // each name within NAME_MAX

    sandbox::PortRun setup;
    setup.port_link = target;
    setup.binds = {{dir.make("class-tty"), "/sys/class/tty"}};

    Console console = Ttycmd(setup, {"ID"}).finish();

    const std::string first =
        "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) + "\n";
    const std::string whole = "ttycmd: /dev/ttyUSB1 is a link (lrwxrwxrwx) to " + target +
                              ", which leads to no file: point it at the adapter's port";
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err,
              first + whole.substr(0, 4095) + "\n" + "ttycmd: no USB serial adapter is present\n");
}

} // namespace
