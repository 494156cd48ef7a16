// The advice after a failed open under a small stack (ulimit -s): the ports present are said in
// full within 24 KiB, and the group of a user with as many supplementary groups as the kernel
// allows within 64 KiB.
#include "fixtures/port_run.h"
#include "fixtures/process_state.h"
#include "fixtures/transcript.h"

#include <files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>

using fixtures::Console;
using fixtures::Ttycmd;
using sandbox::ScratchDir;

namespace {

struct Advice {
    const char *name;
    long long stack_bytes;
    int error; // errno of the failed open
    // Arranges the run in the scratch folder; returns why it cannot run here, or "".
    std::function<std::string(const ScratchDir &, sandbox::PortRun &)> arrange;
    const char *lines; // what follows the open's own line
};

// No node at the port's path, and a stand-in for /sys/class/tty with one port whose node is
// there: the listing and the link to it.
std::string one_port_present(const ScratchDir &dir, sandbox::PortRun &setup)
{
    dir.make("class-tty/ttyUSB0");
    setup.binds = {{dir / "class-tty", "/sys/class/tty"}};
    setup.dev_files = {"ttyUSB0"};
    return "";
}

// The port's node root:dialout 0660, and the user (uid 4242, known to the bound /etc/passwd)
// in 65536 groups, the kernel's most, none of them dialout: the list is 256 KiB. The user and
// group are looked up in those files alone, whatever the host's nsswitch.conf adds (a module
// loaded for them has stack needs of its own).
std::string user_in_the_most_groups(const ScratchDir &dir, sandbox::PortRun &setup)
{
    if (geteuid() != 0)
        return "needs root, to run ttycmd as another user with 65536 groups";
    std::ofstream(dir / "passwd") << "tester:x:4242:4242::/nonexistent:/bin/sh\n";
    std::ofstream(dir / "group") << "dialout:x:20:\ntester:x:4242:\n";
    std::ofstream(dir / "nsswitch.conf") << "passwd: files\ngroup: files\n";
    setup.binds = {{dir / "passwd", "/etc/passwd"},
                   {dir / "group", "/etc/group"},
                   {dir / "nsswitch.conf", "/etc/nsswitch.conf"}};
    setup.as_user = true;
    setup.uid = 4242;
    setup.gid = 4242;
    for (gid_t extra = 100000; extra < 100000 + 65536; extra++)
        setup.groups.push_back(extra);
    return "";
}

const char kPortsPresent[] =
    "ttycmd: serial ports present: /dev/ttyUSB0\n"
    "ttycmd: to use /dev/ttyUSB0 now, as root: ln -s ttyUSB0 /dev/ttyUSB1; to find it there "
    "whatever its number, link its name in /dev/serial/by-id instead, or add a udev rule by its "
    "serial number (see FILES in ttycmd(1))\n";

// glibc's own look-ups of the user and the group need more than a dynamically linked program
// has left of 16 KiB (about a third of the runs end by SIGSEGV inside them, none at 20 KiB);
// ttycmd's own frames on that way take less than 2 KiB. The listing's row is at 24 KiB: the
// loader alone needs 12 to 16 KiB, whatever the address layout's luck, and listing buffers kept
// on the stack (three paths and two lines) need more than 32 KiB.
const Advice kAdvice[] = {
    {"PortsPresentIn24KiB", 24LL * 1024, ENOENT, one_port_present, kPortsPresent},
    {"PortsPresentIn64KiB", 64LL * 1024, ENOENT, one_port_present, kPortsPresent},
    {"GroupOfAUserInTheMostGroupsIn64KiB", 64LL * 1024, EACCES, user_in_the_most_groups,
     "ttycmd: /dev/ttyUSB1 (crw-rw----) belongs to group dialout; as root add yourself to it "
     "(adduser tester dialout), then log in again\n"},
};

class AdviceUnderSmallStack : public fixtures::WithDevice<testing::TestWithParam<Advice>> {};

TEST_P(AdviceUnderSmallStack, IsSaidInFull)
{
    SKIP_UNDER_WRAPPER("runs ttycmd on a stack of its own, whatever the limit");
    // qemu-user (scripts/cross-test) runs on the stack the limit leaves it and makes the
    // program's own: the limit then says nothing of ttycmd's.
    if (fixtures::emulated_here())
        GTEST_SKIP() << "ttycmd runs under qemu-user here, on a stack of the emulator's making";
    const Advice &advice = GetParam();
#ifdef __SANITIZE_ADDRESS__
    if (advice.stack_bytes < 64LL * 1024)
        GTEST_SKIP() << "AddressSanitizer's own start and its frames' red zones need more than "
                     << advice.stack_bytes / 1024 << " KiB";
#endif
    ScratchDir dir("ttycmd-test");
    sandbox::PortRun setup;
    // Arranged first: a row that cannot run here (no root to give the port away) says so
    // before anything needs it.
    std::string problem = advice.arrange(dir, setup);
    if (!problem.empty())
        GTEST_SKIP() << problem;
    if (advice.error == EACCES) {
        ASSERT_EQ(chown(device.slave_path().c_str(), 0, 20), 0);
        ASSERT_EQ(chmod(device.slave_path().c_str(), 0660), 0);
        setup.port = device.slave_path();
    }
    setup.stack_limit = advice.stack_bytes;

    Console console = Ttycmd(setup, {"ID"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "ttycmd: cannot open /dev/ttyUSB1: " +
                               fixtures::error_text(advice.error) + "\n" + advice.lines);
}

INSTANTIATE_TEST_SUITE_P(Stack, AdviceUnderSmallStack, testing::ValuesIn(kAdvice),
                         fixtures::case_name);

} // namespace
