// The signals that end a run early: as PID 1, the entry point of a container, as elsewhere.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <device.h>
#include <files.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

using fixtures::Console;
using fixtures::printed;
using fixtures::sent;
using fixtures::Ttycmd;
using simdevice::kEndOfRun;

namespace {

struct Ending {
    const char *name;
    int signal;
};

// The interrupt key, docker stop (or kill) and the terminal going away.
const Ending kEndings[] = {
    {"Interrupt", SIGINT},
    {"Terminate", SIGTERM},
    {"HangUp", SIGHUP},
};

class AsInit : public fixtures::WithDevice<testing::TestWithParam<Ending>> {
protected:
    // ttycmd as PID 1 of a PID namespace of its own, with the row's signal sent to it once it has
    // printed the reply to ID and waits for more, then the empty lines that end a run.
    Console signalled_as_init(sandbox::PortRun setup)
    {
        setup.port = device.slave_path();
        setup.pid_namespace = true;
        Ttycmd run(setup, {"ID"});
        pid_t init = -1;
        if (run.wait_for_output(replies))
            init = sandbox::init_of(run.pid());
        else
            ADD_FAILURE() << "no reply to ID";
        if (init > 0 && fixtures::wait_asleep_on(init, {SYS_read}, device.slave_path())) {
            EXPECT_EQ(kill(init, GetParam().signal), 0);
        } else {
            ADD_FAILURE() << "no process in the PID namespace waiting to read";
        }
        device.send(std::string(kEndOfRun, '\n'));
        return run.finish();
    }

    const std::string replies = sent("ID") + printed({"TTYSIM 1.0\n", "\n"});
};

TEST_P(AsInit, TheSignalEndsTheRunWithItsStatusAndLosesNothingPrinted)
{
    // The kernel drops a signal that PID 1 takes no action for when it is sent, so a run that
    // did not take it would go on and end by the countdown on the empty lines that follow.
    Console console = signalled_as_init({});

    EXPECT_EQ(console.status, 128 + GetParam().signal);
    EXPECT_TEXT(console.out, replies);
    EXPECT_EQ(console.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, AsInit, testing::ValuesIn(kEndings), fixtures::case_name);

// Started with the signal ignored (nohup, a runtime that ignores it), PID 1 keeps ignoring it, as
// any other process would: the run goes on and ends by its countdown.
TEST_P(AsInit, TheSignalInheritedAsIgnoredStaysIgnored)
{
    sandbox::PortRun setup;
    setup.ignored_signals = {GetParam().signal};
    Console console = signalled_as_init(setup);

    EXPECT_EQ(console.status, fixtures::kExitOk);
    EXPECT_EQ(console.err, "");
}

// The mask of signals a process has a handler for, from /proc/PID/status.
unsigned long long caught_signals(pid_t pid)
{
    std::string status = sandbox::read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("SigCgt:");
    return at == std::string::npos ? ~0ULL : std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

class Elsewhere : public fixtures::WithDevice<> {};

TEST_F(Elsewhere, NoHandlerIsInstalledSoEachSignalTakesItsDefaultAction)
{
    SKIP_UNDER_WRAPPER("catches every signal itself");
    Ttycmd run(device.slave_path(), {"ID"});
    ASSERT_TRUE(run.wait_for_output(sent("ID") + printed({"TTYSIM 1.0\n", "\n"})));

    // qemu-user, which runs another machine's ttycmd here (scripts/cross-test), catches every
    // signal itself to pass it on to the program.
    if (fixtures::emulated(run.pid())) {
        run.signal(SIGKILL);
        run.finish();
        GTEST_SKIP() << "ttycmd runs under qemu-user, which catches every signal itself";
    }
    unsigned long long caught = caught_signals(run.pid());
    for (const Ending &ending : kEndings)
        EXPECT_EQ(caught & (1ULL << (ending.signal - 1)), 0u) << ending.name;
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish().status, 128 + SIGTERM);
}

} // namespace
