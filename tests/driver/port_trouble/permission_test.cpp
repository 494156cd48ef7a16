// Whom the kernel lets open the node: the advice after a failed open speaks of the effective
// group, the one the kernel judges the node's mode for. (The advice for every kind of node and
// user is port_trouble_test's table.)
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"

#include <files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

using sandbox::ScratchDir;

namespace {

// The kernel opens the node for the effective group: started setgid (a copy of ttycmd set-group
// tester), a user whose real group is dialout is not let in, and is told how to get the group
// for the whole login, not that the node's group may open it.
TEST(PortNodeAsAnotherGroup, TheEffectiveGroupIsTheOneThatCounts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run ttycmd as another user with another group";
    SKIP_UNDER_WRAPPER("does not start a program set-group-ID");
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "LeakSanitizer cannot watch a program started set-group-ID (it may not read "
                    "the program's own /proc files), and says so on standard error";
#endif
    REQUIRE_PORT_NAMESPACE();
    simdevice::PtyDevice device;
    device.start();
    ScratchDir dir("ttycmd-test", ScratchDir::Kind::Live);
    std::ofstream(dir / "passwd")
        << "root:x:0:0:root:/root:/bin/sh\ntester:x:4242:4242::/nonexistent:/bin/sh\n";
    std::ofstream(dir / "group") << "dialout:x:20:tester\ntester:x:4242:\n";
    const std::string binary = dir / "ttycmd";
    ASSERT_TRUE(sandbox::save_file(binary, sandbox::read_file(TTYCMD_BINARY)));
    ASSERT_EQ(chown(binary.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(binary.c_str(), 02755), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(device.slave_path().c_str(), 0, 20), 0);
    ASSERT_EQ(chmod(device.slave_path().c_str(), 0660), 0);
    const std::string log = dir / "err";
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    sandbox::PortRun setup;
    setup.argv = fixtures::under_emulator(binary, {"ID"});
    setup.port = device.slave_path();
    setup.binds = {{dir / "passwd", "/etc/passwd"}, {dir / "group", "/etc/group"}};
    setup.as_user = true;
    setup.uid = 4242;
    setup.gid = 20;
    setup.err = err;

    pid_t run = sandbox::spawn_with_port(setup);
    // Where the bit takes no effect (a nosuid mount; qemu-user, which starts ttycmd with the
    // emulator's credentials) the open succeeds and ttycmd sends its command.
    for (int tries = 0; tries < 6000 && device.wire().empty(); tries++) {
        siginfo_t ended = {};
        if (waitid(P_PID, static_cast<id_t>(run), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == run)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!device.wire().empty()) {
        kill(run, SIGKILL);
        sandbox::wait_exit(run, 10);
        close(err);
        GTEST_SKIP() << "the set-group-ID bit took no effect here (a nosuid mount, or qemu-user)";
    }
    int status = sandbox::wait_exit(run, 60);
    close(err);

    EXPECT_EQ(status, fixtures::kExitFailed);
    EXPECT_EQ(
        sandbox::read_file(log),
        "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(EACCES) +
            "\n"
            "ttycmd: you are a member of group dialout, which /dev/ttyUSB1 (crw-rw----) belongs "
            "to, but this login is not yet: log in again (or start a shell with newgrp "
            "dialout)\n");
}

} // namespace
