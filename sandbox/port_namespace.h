// Runs a program with a chosen file at /dev/ttyUSB1, inside a private mount namespace, so the
// real ttycmd opens its real, fixed port path while the host's /dev is never touched.
//
// In the new namespace /dev is a fresh tmpfs holding only null, zero, full, random, urandom,
// tty, ptmx, pts (bound from the host), the fd/stdin/stdout/stderr links, and ttyUSB1 bound to
// the chosen file. As root this needs only a mount namespace; as another user, an unprivileged
// user namespace as well (the program then keeps its own uid).
//
//   namespace_problem()        "" when such a namespace can be made here, else why not, with
//                              what to do about it (namespace_problem.h, which this includes).
//   PortRun                    what to run: the port's set-up and the process's.
//     PortSetup                the /dev the program sees: the file to bind at /dev/ttyUSB1
//                              (port; "" leaves it absent), or with no port a symbolic link
//                              there (port_link); the port's mount without device access
//                              (port_nodev); device nodes of the fresh /dev left out
//                              (nodes_left_out: "null", ...), empty files made in /dev
//                              (dev_files); more files or folders bound over host paths
//                              (binds: source, target); /proc unmounted, as in a chroot that
//                              has none (without_proc; root only).
//     ProcessSetup             the program and how it starts: argv (argv[0] a path);
//                              descriptors for its stdin/stdout/stderr (-1 keeps the
//                              caller's, kClosed closes it); signals set to be ignored; a
//                              file-size limit in bytes; a limit on open files; a stack
//                              limit in bytes (RLIMIT_STACK, as ulimit -s sets it); a session
//                              of its own (setsid, as services start); a terminal to make
//                              its controlling terminal (in a session of its own); a PID
//                              namespace of its own, in which it is PID 1 (as a container's
//                              entry point); and, for
//                              root only, the user, group and supplementary groups to run as
//                              (as_user), with or without a user namespace that maps only
//                              that uid and gid, as a rootless container has, so every other
//                              id shows as the overflow id (own_user_namespace); and the
//                              port's open refused as a security module refuses it
//                              (port_open_refused: refused_open.h).
//   spawn_with_port(run)       starts it; returns the pid. When the namespace cannot be made
//                              the child says why on its stderr and exits 125.
//   init_of(pid)               for a run in a PID namespace: the host's pid of the program
//                              (PID 1 inside), a child of the process spawn_with_port started;
//                              -1 if it has already gone.
//   wait_exit(pid, seconds)    waits for it; returns its exit status, 128+N for signal N, or
//                              -1 after killing it once the seconds ran out.
#pragma once

#include "namespace_problem.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace sandbox {

constexpr int kClosed = -2;

struct PortSetup {
    std::string port;
    std::string port_link;
    bool port_nodev = false;
    std::vector<std::string> nodes_left_out;
    std::vector<std::string> dev_files;
    std::vector<std::pair<std::string, std::string>> binds;
    bool without_proc = false;
};

struct ProcessSetup {
    std::vector<std::string> argv;
    int in = -1;
    int out = -1;
    int err = -1;
    std::vector<int> ignored_signals;
    long long file_size_limit = -1;
    long long open_file_limit = -1;
    long long stack_limit = -1; // bytes
    bool session_leader = false;
    std::string controlling_terminal;
    bool pid_namespace = false;
    bool as_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool own_user_namespace = false;
    bool port_open_refused = false;
};

struct PortRun : PortSetup, ProcessSetup {};

pid_t spawn_with_port(const PortRun &run);
pid_t init_of(pid_t spawned);
int wait_exit(pid_t pid, double seconds);

} // namespace sandbox
