// What the benchmark reads off the machine and off the reader's process.
//
//   integer(text), real(text)      strtoll and strtod, 0 where there is no number.
//   built_program(argv)            argv of a program of this build (ttycmd, exec_stamp, min_read,
//                                  open_write): in a cross build behind the emulator that runs
//                                  it here (TTYCMD_EMULATOR, split at spaces, as the tests have).
//   spawn_stamped(stamp, argv, port, in, out, &fd)
//                                  starts argv through exec_stamp with `port` at /dev/ttyUSB1
//                                  (sandbox::spawn_with_port); `fd` gets the pipe the stamp
//                                  arrives on. Returns the pid.
//   read_stamp(fd, &stamp)         reads and closes it: the clock at the exec, and the user and
//                                  system CPU time the process used before it. False if absent.
//   wait_with_usage(pid, s, &use)  sandbox::wait_exit, and the child's user and system CPU
//                                  time in ns as wait4 gives it (its own and its waited-for
//                                  children's).
//   status_kb(pid, field)          a kB field of /proc/PID/status (VmHWM), -1 if absent.
//   process_cpu_ns(pid)            the CPU time the process has used so far, -1 if unknown.
//   sleeping_as(pid, comm)         true once the process runs `comm` and sleeps.
//   base_name(path)                the path's last component.
//   first_line_of(path, key)       the value after "key ... : " on the file's first line that
//                                  starts with key (/proc/cpuinfo), "unknown" if none.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

long long integer(const char *text);
std::vector<std::string> built_program(const std::vector<std::string> &argv);
double real(const char *text);

struct Stamp {
    long long clock = 0, user = 0, sys = 0;
};

struct Usage {
    long long user = 0, sys = 0;
};

pid_t spawn_stamped(const std::string &stamp, const std::vector<std::string> &argv,
                    const std::string &port, int in, int out, int *stamp_fd);
bool read_stamp(int stamp_fd, Stamp *stamp);
int wait_with_usage(pid_t pid, double seconds, Usage *usage);

long long status_kb(pid_t pid, const char *field);
long long process_cpu_ns(pid_t pid);
bool sleeping_as(pid_t pid, const std::string &comm);
std::string base_name(const std::string &path);
std::string first_line_of(const char *path, const char *key);

} // namespace bench
