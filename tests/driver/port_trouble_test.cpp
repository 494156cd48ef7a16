// A failed open keeps its first line and adds what stands in the way and what the user can do:
// the node's group, an access control list, a mount or a namespace that keeps devices out,
// something that is not a device at the path, a node no device answers, or the program that
// holds the port. (The listing of ports present, for a missing node, is port_listing_test.)
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"

#include <files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using fixtures::Console;
using fixtures::Ttycmd;
using sandbox::ScratchDir;

namespace {

// The port's node as a distribution makes it (root:dialout, the row's mode), and the user ttycmd
// runs as (uid 4242, "tester", in no group but its own unless the row says so). Its own
// /etc/passwd and /etc/group are bound over the host's for the run. A row's arrange step changes
// what it needs (the node, the user, the mount) and returns why it cannot run here, or "".
struct Arranged {
    const ScratchDir &dir;
    const simdevice::PtyDevice &device;
    sandbox::PortRun &setup;
};

struct Node {
    const char *name;
    std::string group_file;
    mode_t mode;
    int error; // errno of the failed open
    std::function<std::string(Arranged &)> arrange;
    const char *advice; // "{rdev}" stands for the node's major:minor
};

const char kPasswd[] = "root:x:0:0:root:/root:/bin/sh\ntester:x:4242:4242::/nonexistent:/bin/sh\n"
                       "operator:x:4343:4343::/nonexistent:/bin/sh\n";
const char kGroups[] = "dialout:x:20:\ntester:x:4242:\nnogroup:x:65534:\n";

std::string as_is(Arranged & /*run*/)
{
    return "";
}

// A node of the given type made in the scratch folder, root:dialout with the row's mode, at the
// port's path in place of the pty.
std::string make_node(Arranged &run, mode_t type, dev_t numbers, mode_t mode)
{
    std::string path = run.dir / "node";
    if (mknod(path.c_str(), type | mode, numbers) != 0)
        return std::string("mknod failed: ") + strerror(errno);
    if (chown(path.c_str(), 0, 20) != 0 || chmod(path.c_str(), mode) != 0)
        return std::string("chown/chmod failed: ") + strerror(errno);
    run.setup.port = path;
    return "";
}

// The node of the pty itself, made again where an ACL can be set (devpts has none).
std::string pty_node(Arranged &run, mode_t mode)
{
    struct stat pty = {};
    if (stat(run.device.slave_path().c_str(), &pty) != 0)
        return "cannot stat the pty";
    return make_node(run, S_IFCHR, pty.st_rdev, mode);
}

std::string with_acl(Arranged &run)
{
    std::string problem = pty_node(run, 0600);
    if (!problem.empty())
        return problem;
    // setfacl itself, as a user would put the list there.
    pid_t setfacl = fork();
    if (setfacl == 0) {
        execlp("setfacl", "setfacl", "-m", "u:4343:rw", run.setup.port.c_str(), nullptr);
        _exit(127);
    }
    if (sandbox::wait_exit(setfacl, 30) != 0)
        return "setfacl -m u:4343:rw failed, or is not installed (package acl)";
    return "";
}

// /proc unmounted, as in a chroot without it: the list is asked of the port's path instead.
// valgrind (TTYCMD_WRAPPER) cannot start a program there: it reads its own /proc/self/maps.
// qemu-user can (cross-test's run as root puts it there): a program of another machine runs
// under it with /proc unmounted.
std::string with_acl_without_proc([[maybe_unused]] Arranged &run)
{
    if (std::getenv("TTYCMD_WRAPPER") != nullptr &&
        fixtures::wrapper_name().compare(0, 5, "qemu-") != 0)
        return "the wrapper in TTYCMD_WRAPPER (" + fixtures::wrapper_name() +
               ") reads its own /proc/self/maps, and /proc is not mounted";
#ifdef __SANITIZE_ADDRESS__
    return "AddressSanitizer's run-time reads /proc itself (the program's name, and "
           "LeakSanitizer the process's /proc/PID/task)";
#else
    run.setup.without_proc = true;
    return with_acl(run);
#endif
}

std::string on_nodev_mount(Arranged &run)
{
    run.setup.as_user = false;
    run.setup.port_nodev = true;
    return "";
}

std::string in_rootless_container(Arranged &run)
{
    run.setup.own_user_namespace = true;
    return "";
}

std::string left_by_root(Arranged &run, mode_t type)
{
    run.setup.groups = {20};
    std::string path = run.dir / "left";
    if (type == S_IFIFO ? mkfifo(path.c_str(), 0644) != 0
                        : close(open(path.c_str(), O_CREAT | O_WRONLY, 0644)) != 0)
        return "cannot make " + path;
    chmod(path.c_str(), 0644);
    run.setup.port = path;
    return "";
}

std::string socket_at_the_path(Arranged &run)
{
    run.setup.as_user = false;
    std::string path = run.dir / "socket";
    int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    if (unix_socket < 0)
        return "cannot make a socket";
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool bound =
        bind(unix_socket, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
    close(unix_socket);
    if (!bound || chmod(path.c_str(), 0755) != 0)
        return "cannot bind a socket at " + path;
    run.setup.port = path;
    return "";
}

std::string group_of(std::size_t members)
{
    std::string line = "dialout:x:20:";
    for (std::size_t k = 0; k < members; k++)
        line += (k ? ",member" : "member") + std::to_string(10000 + k);
    return line + "\ntester:x:4242:\n";
}

const char kAddYourself[] = "ttycmd: /dev/ttyUSB1 (crw-rw----) belongs to group dialout; as root "
                            "add yourself to it (adduser tester dialout), then log in again\n";
const char kRegularFile[] =
    "ttycmd: /dev/ttyUSB1 is a regular file, not a serial port; it hides the adapter's device "
    "node: remove it (rm /dev/ttyUSB1) and plug the adapter in again\n";
const char kNoDeviceAnswers[] =
    "ttycmd: /dev/ttyUSB1 (character device {rdev}) is there, but no device answers it: the "
    "adapter it was made for is gone; plug it in again (in a container, pass it in anew)\n";

// With no node at all, the ports present are listed from a stand-in for /sys/class/tty that has
// none.
std::string link_to(Arranged &run, const char *target)
{
    run.setup.as_user = false;
    run.setup.port = "";
    run.setup.port_link = target;
    run.setup.binds.emplace_back(run.dir.make("class-tty"), "/sys/class/tty");
    return "";
}

const Node kNodes[] = {
    {"UserNotInTheGroup", kGroups, 0660, EACCES, as_is, kAddYourself},
    {"UserAddedButNotLoggedInAgain", "dialout:x:20:operator,tester\ntester:x:4242:\n", 0660, EACCES,
     as_is,
     "ttycmd: you are a member of group dialout, which /dev/ttyUSB1 (crw-rw----) belongs to, but "
     "this login is not yet: log in again (or start a shell with newgrp dialout)\n"},
    {"GroupWithoutAccess", "dialout:x:20:tester\ntester:x:4242:\n", 0600, EACCES, as_is,
     "ttycmd: /dev/ttyUSB1 is crw------- (owner root, group dialout)\n"},
    {"HeldExclusively", kGroups, 0666, EBUSY,
     // Every arrangement takes Arranged &, the table's one type, though this one only reads it.
     // cppcheck-suppress constParameterReference
     [](Arranged &run) {
         return ioctl(run.device.slave(), TIOCEXCL) == 0 ? "" : "TIOCEXCL failed";
     },
     "ttycmd: another program holds /dev/ttyUSB1 exclusively; end it, or wait until it closes "
     "the port\n"},
    {"MembersAreOnlyOthers", "dialout:x:20:operator,alice\ntester:x:4242:\n", 0660, EACCES, as_is,
     kAddYourself},
    // Adding the user to the group would not help: the group may only read.
    {"GroupMayReadButNotWrite", kGroups, 0640, EACCES, as_is,
     "ttycmd: /dev/ttyUSB1 is crw-r----- (owner root, group dialout)\n"},
    // The owner's own bits decide for the owner, whatever its groups may: in the group by a
    // supplementary group, or by its primary group.
    {"OwnerMayNotInASupplementaryGroup", kGroups, 0060, EACCES,
     [](Arranged &run) {
         run.setup.groups = {20};
         return chown(run.setup.port.c_str(), 4242, 20) == 0 ? "" : "chown failed";
     },
     "ttycmd: /dev/ttyUSB1 is c---rw---- (owner tester, group dialout)\n"},
    // More supplementary groups than a C library's NGROUPS_MAX may say (musl's is 32): the
    // owner's bits still decide. (The kernel sorts the list, so 20 comes first; the scan of a
    // long list for the group is MemberRefusedByASecurityModuleInTheLastOfManyGroups's.)
    {"OwnerMayNotInTheLastOfManyGroups", kGroups, 0060, EACCES,
     [](Arranged &run) {
         run.setup.groups.clear();
         for (gid_t extra = 3000; extra < 3039; extra++)
             run.setup.groups.push_back(extra);
         run.setup.groups.push_back(20);
         return chown(run.setup.port.c_str(), 4242, 20) == 0 ? "" : "chown failed";
     },
     "ttycmd: /dev/ttyUSB1 is c---rw---- (owner tester, group dialout)\n"},
    // A member of the node's group whom a security module refused (Landlock here, as AppArmor or
    // SELinux may): the group is still found among 41 supplementary groups, more than a C
    // library's NGROUPS_MAX may say, and the last of them, for the kernel keeps them sorted by
    // number whatever order setgroups was given.
    {"MemberRefusedByASecurityModuleInTheLastOfManyGroups", "serial:x:3100:\ntester:x:4242:\n",
     0660, EACCES,
     [](Arranged &run) {
         run.setup.groups = {3100};
         for (gid_t extra = 3000; extra < 3040; extra++)
             run.setup.groups.push_back(extra);
         run.setup.port_open_refused = true;
         return chown(run.setup.port.c_str(), 0, 3100) == 0 ? "" : "chown failed";
     },
     "ttycmd: /dev/ttyUSB1 is crw-rw---- (owner root, group serial)\n"},
    {"OwnerMayNotInItsPrimaryGroup", kGroups, 0060, EACCES,
     [](Arranged &run) {
         run.setup.gid = 20;
         return chown(run.setup.port.c_str(), 4242, 20) == 0 ? "" : "chown failed";
     },
     "ttycmd: /dev/ttyUSB1 is c---rw---- (owner tester, group dialout)\n"},
    // Not in the group, the owner may still not be helped by joining it: its own bits decide.
    {"OwnerMayNotAndIsNotInTheGroup", kGroups, 0060, EACCES,
     [](const Arranged &run) {
         return chown(run.setup.port.c_str(), 4242, 20) == 0 ? "" : "chown failed";
     },
     "ttycmd: /dev/ttyUSB1 is c---rw---- (owner tester, group dialout)\n"},
    {"UserWithoutPasswdEntry", kGroups, 0660, EACCES,
     [](Arranged &run) {
         run.setup.uid = 5151;
         return "";
     },
     "ttycmd: /dev/ttyUSB1 is crw-rw---- (owner root, group dialout)\n"},
    {"GroupLineLongerThan16KiB", group_of(2000), 0660, EACCES, as_is, kAddYourself},
    {"AccessControlList", kGroups, 0600, EACCES, with_acl,
     "ttycmd: /dev/ttyUSB1 (crw-rw----+) has an access control list that does not let you in; "
     "getfacl /dev/ttyUSB1 shows whom it lets in\n"},
    {"AccessControlListWithoutProc", kGroups, 0600, EACCES, with_acl_without_proc,
     "ttycmd: /dev/ttyUSB1 (crw-rw----+) has an access control list that does not let you in; "
     "getfacl /dev/ttyUSB1 shows whom it lets in\n"},
    {"MountWithoutDeviceAccess", kGroups, 0660, EACCES, on_nodev_mount,
     "ttycmd: /dev/ttyUSB1 is on a mount without device access (nodev): no device node there "
     "opens, not even for root; put the node on a mount that allows devices, such as /dev\n"},
    {"GroupNotMappedIntoThisNamespace", kGroups, 0660, EACCES, in_rootless_container,
     "ttycmd: /dev/ttyUSB1 (crw-rw----) belongs to a group that is not mapped into this user "
     "namespace (it shows as 65534): in a rootless container, pass the device in with its "
     "group\n"},
    // A map that ends just below the overflow gid (the user's own gid, 65533) leaves it out.
    {"GroupNotMappedWhereTheMapEndsJustBelowIt", kGroups, 0660, EACCES,
     [](Arranged &run) {
         run.setup.gid = 65533;
         return in_rootless_container(run);
     },
     "ttycmd: /dev/ttyUSB1 (crw-rw----) belongs to a group that is not mapped into this user "
     "namespace (it shows as 65534): in a rootless container, pass the device in with its "
     "group\n"},
    {"StrayFileLeftByRoot", kGroups, 0660, EACCES,
     [](Arranged &run) { return left_by_root(run, S_IFREG); }, kRegularFile},
    {"FifoLeftByRoot", kGroups, 0660, EACCES,
     [](Arranged &run) { return left_by_root(run, S_IFIFO); },
     "ttycmd: /dev/ttyUSB1 is a FIFO, not a serial port\n"},
    {"SocketAtThePath", kGroups, 0660, ENXIO, socket_at_the_path,
     "ttycmd: /dev/ttyUSB1 is a socket (srwxr-xr-x), not a serial port\n"},
    {"LinkToAMissingNode", kGroups, 0660, ENOENT,
     [](Arranged &run) { return link_to(run, "/dev/ttyUSB0"); },
     "ttycmd: /dev/ttyUSB1 is a link (lrwxrwxrwx) to /dev/ttyUSB0, which leads to no file: point "
     "it at the adapter's port\nttycmd: no USB serial adapter is present\n"},
    // The link's target is text anyone who could make the link chose: its ESC, OSC, CSI (and
    // the 8-bit CSI, 0x9b) must not reach the user's terminal; they become '?' as in the listing.
    {"LinkWithControlBytesInItsTarget", kGroups, 0660, ENOENT,
     [](Arranged &run) {
         return link_to(run, "/dev/\x1b]0;owned\x07\x1b[2J\x9b"
                             "31m");
     },
     "ttycmd: /dev/ttyUSB1 is a link (lrwxrwxrwx) to /dev/?]0;owned??[2J?31m, which leads to no "
     "file: point it at the adapter's port\nttycmd: no USB serial adapter is present\n"},
    {"LinkToItself", kGroups, 0660, ELOOP, [](Arranged &run) { return link_to(run, "ttyUSB1"); },
     "ttycmd: /dev/ttyUSB1 is a link (lrwxrwxrwx) to ttyUSB1, which leads to no file: point it "
     "at the adapter's port\n"},
    // /dev/tty opens the controlling terminal, and a service started by setsid has none: no
    // adapter was ever behind it.
    {"LinkToDevTtyWithoutAControllingTerminal", kGroups, 0660, ENXIO,
     [](Arranged &run) {
         run.setup.session_leader = true;
         return link_to(run, "/dev/tty");
     },
     "ttycmd: /dev/ttyUSB1 leads to /dev/tty (character device 5:0), which opens the "
     "controlling terminal, and ttycmd has none: point /dev/ttyUSB1 at the adapter's port\n"},
    {"NoDriverForTheNode", kGroups, 0660, ENXIO,
     [](Arranged &run) {
         run.setup.as_user = false;
         // Major 60 is set aside for local use: no driver registers it.
         return make_node(run, S_IFCHR, makedev(60, 0), 0660);
     },
     kNoDeviceAnswers},
    {"PtyNotYetUnlocked", kGroups, 0660, EIO,
     [](Arranged &run) {
         run.setup.as_user = false;
         // A pty slave opened before unlockpt fails as a stale node does, with EIO.
         static int locked = -1;
         if (locked >= 0)
             close(locked);
         locked = posix_openpt(O_RDWR | O_NOCTTY);
         if (locked < 0 || grantpt(locked) != 0)
             return std::string("cannot make a pty");
         run.setup.port = ptsname(locked);
         return std::string();
     },
     kNoDeviceAnswers},
};

std::string with_numbers(std::string advice, const std::string &port)
{
    struct stat node = {};
    std::size_t at = advice.find("{rdev}");
    if (at == std::string::npos || stat(port.c_str(), &node) != 0)
        return advice;
    return advice.replace(
        at, 6, std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev)));
}

class PortNode : public fixtures::WithDevice<testing::TestWithParam<Node>> {};

TEST_P(PortNode, ThatCannotBeOpenedSaysWhatToDo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run ttycmd as another user on a node of a set group";
    const Node &node = GetParam();
    ScratchDir dir("ttycmd-test", ScratchDir::Kind::Live); // where a row's node takes effect
    std::ofstream(dir / "passwd") << kPasswd;
    std::ofstream(dir / "group") << node.group_file;
    ASSERT_EQ(chown(device.slave_path().c_str(), 0, 20), 0);
    ASSERT_EQ(chmod(device.slave_path().c_str(), node.mode), 0);
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    setup.binds = {{dir / "passwd", "/etc/passwd"}, {dir / "group", "/etc/group"}};
    setup.as_user = true;
    setup.uid = 4242;
    setup.gid = 4242;
    Arranged arranged{dir, device, setup};
    std::string problem = node.arrange(arranged);
    if (!problem.empty())
        GTEST_SKIP() << problem;

    Console console = Ttycmd(setup, {"ID"}).finish();

    if (setup.own_user_namespace && console.status == 125)
        GTEST_SKIP() << "no user namespace for an ordinary user here: " << console.err;
    if (setup.port_open_refused && console.status == 125)
        GTEST_SKIP() << "no Landlock here to refuse the open: " << console.err;
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, std::string("ttycmd: cannot open /dev/ttyUSB1: ") +
                               fixtures::error_text(node.error) + "\n" +
                               with_numbers(node.advice, setup.port));
    EXPECT_EQ(fixtures::settled_wire(device), "");
}

INSTANTIATE_TEST_SUITE_P(Opened, PortNode, testing::ValuesIn(kNodes), fixtures::case_name);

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
    sandbox::ScratchDir dir("ttycmd-test");
    const std::string log = dir / "err";
    sandbox::PortRun setup;
    int file = -1;
    if (GetParam().write_only) {
        file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        setup.err = file;
    }
    Console console = Ttycmd(setup, {"ID"}).finish();
    if (file >= 0) {
        close(file);
        console.err = sandbox::read_file(log);
    }

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_TEXT(console.out, "");
    // The lines after it list the host's serial ports (port_listing_test pins them down); that
    // they come at all show the open's error was still known after the first line went out.
    const std::string first =
        "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) + "\n";
    EXPECT_EQ(console.err.substr(0, first.size()), first);
    std::string hint = console.err.substr(std::min(first.size(), console.err.size()));
    EXPECT_EQ(hint.rfind("ttycmd: ", 0), 0u) << "no hint after the error: " << console.err;
    // A listing of ports may be followed by the link that puts one at the port's path.
    std::size_t second = hint.find('\n') + 1;
    if (hint.rfind("ttycmd: serial ports present: ", 0) == 0 &&
        hint.find("ttycmd: to use /dev/", second) == second)
        hint.erase(second);
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << console.err;
}

INSTANTIATE_TEST_SUITE_P(StandardError, DriverWithoutPort, testing::ValuesIn(kErrorStreams),
                         fixtures::case_name);

} // namespace
