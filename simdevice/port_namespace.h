// Runs a program with a chosen file at /dev/ttyUSB1, inside a private mount namespace, so the
// real ttycmd opens its real, fixed port path while the host's /dev is never touched.
//
// In the new namespace /dev is a fresh tmpfs holding only null, zero, full, random, urandom,
// tty, ptmx, pts (bound from the host), the fd/stdin/stdout/stderr links, and ttyUSB1 bound to
// the chosen file. As root this needs only a mount namespace; as another user, an unprivileged
// user namespace as well (the program then keeps its own uid).
//
//   namespace_problem()        "" when such a namespace can be made here, else why not, with
//                              what to do about it (namespace_problem.cpp).
//   PortRun                    what to run: argv (argv[0] a path), the file to bind at
//                              /dev/ttyUSB1 ("" leaves /dev/ttyUSB1 absent), and descriptors
//                              for the program's stdin/stdout/stderr (-1 keeps the caller's,
//                              kClosed closes it). Optional: more files or folders bound over
//                              host paths (binds: source, target), signals set to be ignored,
//                              a file-size limit in bytes, a limit on open files, a session of its
//                              own (setsid, as services start), and, for root only, the user, group
//                              and supplementary groups to run as. Also optional: device nodes of
//                              the fresh /dev to leave out (nodes_left_out: "null", ...), a
//                              terminal to make the program's controlling terminal (in a session of
//                              its own), and a PID namespace of its own, in which the program is
//                              PID 1 (as a container's entry point). dev_files: names of empty
//                              files made in /dev, for nodes that need only be there. port_nodev:
//                              /dev/ttyUSB1's mount without device access. port_link: with no port,
//                              /dev/ttyUSB1 a symbolic link to this. own_user_namespace (root, with
//                              as_user): after the user is set, a user namespace that maps only its
//                              uid and gid, as a rootless container has, so every other id shows as
//                              the overflow id.
//   spawn_with_port(run)       starts it; returns the pid. When the namespace cannot be made
//                              the child says why on its stderr and exits 125.
//   init_of(pid)               for a run in a PID namespace: the host's pid of the program
//                              (PID 1 inside), a child of the process spawn_with_port started;
//                              -1 if it has already gone.
//   wait_exit(pid, seconds)    waits for it; returns its exit status, 128+N for signal N, or
//                              -1 after killing it once the seconds ran out.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace simdevice {

constexpr int kClosed = -2;

struct PortRun {
    std::vector<std::string> argv;
    std::string port;
    int in = -1;
    int out = -1;
    int err = -1;
    std::vector<std::pair<std::string, std::string>> binds;
    std::vector<int> ignored_signals;
    long long file_size_limit = -1;
    long long open_file_limit = -1;
    bool session_leader = false;
    bool as_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> nodes_left_out;
    std::string controlling_terminal;
    bool pid_namespace = false;
    std::vector<std::string> dev_files;
    bool port_nodev = false;
    std::string port_link;
    bool own_user_namespace = false;
};

std::string namespace_problem();
pid_t spawn_with_port(const PortRun &run);
pid_t init_of(pid_t spawned);
int wait_exit(pid_t pid, double seconds);

} // namespace simdevice
