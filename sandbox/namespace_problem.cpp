// Why no private mount namespace can be made here, said so that the reader can do something
// about it.
#include "namespace_problem.h"

#include "files.h"
#include "port_namespace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

namespace sandbox {

namespace {

std::string first_line(const std::string &path)
{
    std::string text = read_file(path);
    return text.substr(0, text.find('\n'));
}

// Whether / is a mount point of this process's mount namespace: one line of mountinfo names "/"
// as its mount point (the fifth field). After a chroot into a plain folder none does; the
// kernel then will not make / private in a new mount namespace, nor make a user namespace.
// True where it cannot be told (no /proc).
bool root_is_mount_point()
{
    std::istringstream mounts(read_file("/proc/self/mountinfo"));
    std::string line;
    bool any = false;
    while (std::getline(mounts, line)) {
        any = true;
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == "/")
            return true;
    }
    return !any;
}

// The switch that keeps an ordinary user from making a user namespace here, if one is set.
std::string user_namespace_switch()
{
    if (first_line("/proc/sys/kernel/unprivileged_userns_clone") == "0")
        return "kernel.unprivileged_userns_clone=1";
    if (first_line("/proc/sys/user/max_user_namespaces") == "0")
        return "user.max_user_namespaces=N, any N above 0";
    if (first_line("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == "1")
        return "kernel.apparmor_restrict_unprivileged_userns=0";
    return "";
}

// Why the namespace could not be made (FAILURE, the child's own message), the cause as far as
// it can be named, and what to do about it: as root and as an ordinary user the causes and the
// remedies differ.
std::string explain(const std::string &failure)
{
    bool root = geteuid() == 0;
    std::string said = "no private mount namespace here (" + failure + "): ";
    if (!root_is_mount_point()) {
        said += "/ is not a mount point, as in a chroot into a plain folder; ";
        return said + (root ? "make the new root a mount point before entering it (mount --bind "
                              "DIR DIR), or run the tests outside the chroot"
                            : "the kernel makes no user namespace in such a chroot: run the tests "
                              "outside it, or as root where / is a mount point");
    }
    if (root && failure.find("unshare") != std::string::npos &&
        failure.find(strerror(EPERM)) != std::string::npos)
        return said + "root here may not make a mount namespace, as in a container without "
                      "CAP_SYS_ADMIN; run the tests on the host, or give the container that "
                      "capability";
    // A user namespace refused (EPERM where a switch forbids them, ENOSPC where the limit is 0),
    // or made without the rights to map the user into it (an LSM's restriction).
    if (!root && (failure.find("unshare user+mount namespace") != std::string::npos ||
                  failure.find("/proc/self/") != std::string::npos)) {
        std::string fix = user_namespace_switch();
        return said + "unprivileged user namespaces are not allowed here; run the tests as root" +
               (fix.empty() ? ", or where they are allowed"
                            : ", or have root allow them (sysctl " + fix + ")");
    }
    return said + (root ? "run the tests where a mount namespace can be made"
                        : "run the tests as root, or where unprivileged user namespaces are "
                          "allowed");
}

} // namespace

std::string namespace_problem()
{
    static std::string problem = [] {
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0)
            return std::string("pipe2 failed");
        PortRun probe;
        probe.argv = {"/bin/true"};
        probe.err = pipe_ends[1];
        pid_t pid = spawn_with_port(probe);
        close(pipe_ends[1]);
        char text[512] = {};
        ssize_t got = read(pipe_ends[0], text, sizeof text - 1);
        close(pipe_ends[0]);
        int status = wait_exit(pid, 30);
        if (status == 0)
            return std::string();
        std::string why = got > 0 ? std::string(text, static_cast<std::size_t>(got))
                                  : std::string("exit status ") + std::to_string(status);
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        return explain(why);
    }();
    return problem;
}

} // namespace sandbox
