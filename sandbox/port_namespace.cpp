#include "port_namespace.h"

#include "files.h"
#include "refused_open.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace sandbox {

namespace {

constexpr const char *kDeviceNodes[] = {"null", "zero", "full", "random", "urandom", "tty", "ptmx"};
constexpr int kNodes = sizeof kDeviceNodes / sizeof kDeviceNodes[0];

// Everything the child needs is prepared before fork: after fork in a process with threads (the
// device pump) only plain system calls are safe, no allocation.
struct Plan {
    bool user_namespace;
    char uid_map[64];
    char gid_map[64];
    std::vector<std::string> argv_storage;
    std::vector<char *> argv;
    std::string port;
    bool left_out[kNodes];
    std::vector<std::string> dev_files;
    char own_uid_map[64];
    char own_gid_map[64];
};

// Where the child says why it gave up: the program's own stderr as the caller chose it, from the
// first step on (the streams are set up only after the mounts).
int report_to = 2;

[[noreturn]] void die(const char *step)
{
    char text[256];
    int length = snprintf(text, sizeof text, "port namespace: %s: %s\n", step, strerror(errno));
    ssize_t ignored = write(report_to, text, static_cast<std::size_t>(length));
    (void)ignored;
    _exit(125);
}

// For the files of /proc that a user namespace's maps are set through: they are there already,
// and a write they refuse leaves the child nothing to go on with.
void write_existing_or_die(const char *path, const char *text)
{
    int file = open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0 || write(file, text, strlen(text)) < 0)
        die(path);
    close(file);
}

// A bind mount can take its source from an O_PATH descriptor through /proc/self/fd: so the
// host's nodes are opened first, and stay reachable after the tmpfs hides the host's /dev.
void bind_from(int source, const char *target)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", source);
    if (mount(path, target, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        die(target);
}

void touch(const char *path)
{
    int file = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (file < 0)
        die(path);
    close(file);
}

void set_streams(const ProcessSetup &run)
{
    const int wanted[] = {run.in, run.out, run.err};
    for (int stream = 0; stream <= 2; stream++)
        if (wanted[stream] >= 0 && dup2(wanted[stream], stream) < 0)
            die("dup2");
    for (int stream = 0; stream <= 2; stream++)
        if (wanted[stream] == kClosed)
            close(stream);
}

// What the program inherits: ignored signals stay ignored across exec, limits stay, and as root
// the program can be started as an ordinary user, with the groups of a login.
void set_process(const ProcessSetup &run)
{
    for (int sig : run.ignored_signals)
        signal(sig, SIG_IGN);
    const std::pair<int, long long> limits[] = {{RLIMIT_FSIZE, run.file_size_limit},
                                                {RLIMIT_NOFILE, run.open_file_limit},
                                                {RLIMIT_STACK, run.stack_limit}};
    for (const auto &[resource, value] : limits) {
        struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        if (value >= 0 && setrlimit(resource, &limit) != 0)
            die("setrlimit");
    }
    if (run.session_leader && setsid() < 0)
        die("setsid");
    if (run.as_user && (setgroups(run.groups.size(), run.groups.data()) != 0 ||
                        setgid(run.gid) != 0 || setuid(run.uid) != 0))
        die("set the user");
}

// The terminal becomes the controlling terminal of the program's own session, as a login's
// terminal is its shell's: /dev/tty then opens it.
void take_controlling_terminal(const ProcessSetup &run)
{
    if (run.controlling_terminal.empty())
        return;
    if (!run.session_leader && setsid() < 0)
        die("setsid");
    int terminal = open(run.controlling_terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0)
        die(run.controlling_terminal.c_str());
    close(terminal);
}

// The program runs as the first process of a new PID namespace, PID 1 there. The process
// spawn_with_port started stays outside it, holding nothing (a pty master it kept would keep
// the line from hanging up), and ends with the program's status; the program is killed should
// that process go first, so a failed test leaves nothing behind.
void become_init()
{
    if (unshare(CLONE_NEWPID) != 0)
        die("unshare PID namespace");
    pid_t init = fork();
    if (init < 0)
        die("fork");
    if (init == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            die("prctl");
        return;
    }
    close_range(3, ~0U, 0);
    int status = 0;
    while (waitpid(init, &status, 0) < 0)
        if (errno != EINTR)
            die("waitpid");
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A remount keeps the flags the bind took from its source's mount (devpts: nosuid, noexec);
// in a user namespace they are locked and dropping one would be refused.
void remount_nodev(const char *target)
{
    struct statvfs now = {};
    if (statvfs(target, &now) != 0)
        die(target);
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_NODEV;
    flags |= (now.f_flag & ST_NOSUID) ? MS_NOSUID : 0;
    flags |= (now.f_flag & ST_NOEXEC) ? MS_NOEXEC : 0;
    flags |= (now.f_flag & ST_RDONLY) ? MS_RDONLY : 0;
    if (mount(nullptr, target, nullptr, flags, nullptr) != 0)
        die("remount /dev/ttyUSB1 nodev");
}

// What a run asked for in /dev beyond the port itself.
void finish_dev(const Plan &plan, const PortSetup &port, bool port_bound)
{
    if (port_bound && port.port_nodev)
        remount_nodev("/dev/ttyUSB1");
    for (const std::string &name : plan.dev_files)
        touch(name.c_str());
    if (!port_bound && !port.port_link.empty() &&
        symlink(port.port_link.c_str(), "/dev/ttyUSB1") != 0)
        die("/dev/ttyUSB1 link");
}

// Once the user is set it may map only its own ids into a namespace of its own. Leaving root made
// the process undumpable, which gives its /proc files to root: dumpable again, they are its own.
void enter_own_user_namespace(const Plan &plan, const ProcessSetup &run)
{
    if (!run.as_user || !run.own_user_namespace)
        return;
    if (prctl(PR_SET_DUMPABLE, 1) != 0)
        die("PR_SET_DUMPABLE");
    if (unshare(CLONE_NEWUSER) != 0)
        die("unshare user namespace as the user");
    write_existing_or_die("/proc/self/setgroups", "deny");
    write_existing_or_die("/proc/self/uid_map", plan.own_uid_map);
    write_existing_or_die("/proc/self/gid_map", plan.own_gid_map);
}

// The mounts a run asked for outside /dev: host paths bound over, /proc taken away.
void finish_mounts(const PortSetup &port)
{
    for (const auto &bind : port.binds)
        if (mount(bind.first.c_str(), bind.second.c_str(), nullptr, MS_BIND, nullptr) != 0)
            die(bind.second.c_str());
    if (port.without_proc && umount2("/proc", MNT_DETACH) != 0)
        die("unmount /proc");
}

[[noreturn]] void child(const Plan &plan, const PortRun &run)
{
    if (run.err >= 0)
        report_to = run.err;
    if (plan.user_namespace) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            die("unshare user+mount namespace");
        write_existing_or_die("/proc/self/setgroups", "deny");
        write_existing_or_die("/proc/self/uid_map", plan.uid_map);
        write_existing_or_die("/proc/self/gid_map", plan.gid_map);
    } else if (unshare(CLONE_NEWNS) != 0) {
        die("unshare mount namespace");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("make / private");

    int nodes[kNodes];
    for (int k = 0; k < kNodes; k++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/%s", kDeviceNodes[k]);
        nodes[k] = open(path, O_PATH | O_CLOEXEC);
    }
    int pts = open("/dev/pts", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int port = plan.port.empty() ? -1 : open(plan.port.c_str(), O_PATH | O_CLOEXEC);
    if (!plan.port.empty() && port < 0)
        die(plan.port.c_str());

    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0)
        die("tmpfs on /dev");
    for (int k = 0; k < kNodes; k++) {
        if (nodes[k] < 0 || plan.left_out[k])
            continue;
        char path[32];
        snprintf(path, sizeof path, "/dev/%s", kDeviceNodes[k]);
        touch(path);
        bind_from(nodes[k], path);
    }
    if (pts >= 0) {
        if (mkdir("/dev/pts", 0755) != 0)
            die("/dev/pts");
        bind_from(pts, "/dev/pts");
    }
    if (symlink("/proc/self/fd", "/dev/fd") != 0 || symlink("/proc/self/fd/0", "/dev/stdin") != 0 ||
        symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
        symlink("/proc/self/fd/2", "/dev/stderr") != 0)
        die("/dev links");
    if (port >= 0) {
        touch("/dev/ttyUSB1");
        bind_from(port, "/dev/ttyUSB1");
    }
    finish_dev(plan, run, port >= 0);
    finish_mounts(run);

    if (run.pid_namespace)
        become_init();
    set_streams(run);
    report_to = 2;
    set_process(run);
    take_controlling_terminal(run);
    enter_own_user_namespace(plan, run);
    if (run.port_open_refused && !refuse_port_open())
        die("Landlock, to refuse the port's open");
    execv(plan.argv[0], plan.argv.data());
    die(plan.argv[0]);
}

} // namespace

pid_t spawn_with_port(const PortRun &run)
{
    Plan plan;
    plan.user_namespace = geteuid() != 0;
    snprintf(plan.uid_map, sizeof plan.uid_map, "%u %u 1\n", geteuid(), geteuid());
    snprintf(plan.gid_map, sizeof plan.gid_map, "%u %u 1\n", getegid(), getegid());
    plan.argv_storage = run.argv;
    // execve takes char *const argv[]: the words' own, writable data().
    // cppcheck-suppress constVariableReference
    for (std::string &word : plan.argv_storage)
        plan.argv.push_back(word.data());
    plan.argv.push_back(nullptr);
    plan.port = run.port;
    for (int k = 0; k < kNodes; k++) {
        plan.left_out[k] = false;
        for (const std::string &name : run.nodes_left_out)
            plan.left_out[k] = plan.left_out[k] || name == kDeviceNodes[k];
    }
    for (const std::string &name : run.dev_files)
        plan.dev_files.push_back("/dev/" + name);
    snprintf(plan.own_uid_map, sizeof plan.own_uid_map, "%u %u 1\n", run.uid, run.uid);
    snprintf(plan.own_gid_map, sizeof plan.own_gid_map, "%u %u 1\n", run.gid, run.gid);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        child(plan, run);
    return pid;
}

namespace {

// The kernel here keeps no list of a process's children, so the one whose parent it is is
// looked up in /proc.
pid_t child_of(pid_t parent)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string status = read_file("/proc/" + name + "/status");
        std::size_t at = status.find("\nPPid:\t");
        if (at != std::string::npos && std::strtol(status.c_str() + at + 7, nullptr, 10) == parent)
            return static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    }
    return -1;
}

} // namespace

// The program is forked a moment after spawn_with_port returns: looked for until it is there,
// or its parent has ended.
pid_t init_of(pid_t spawned)
{
    for (int tries = 0; tries < 30000; tries++) {
        pid_t init = child_of(spawned);
        if (init > 0 || kill(spawned, 0) != 0)
            return init;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

int wait_exit(pid_t pid, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace sandbox
