// exec_stamp FD PROGRAM [ARG...]: writes "<monotonic clock ns> <user ns> <sys ns>\n" to the
// descriptor FD, closes it, and becomes PROGRAM. The benchmark starts every reader through it:
// the clock is then the reader's exec, and the CPU time the process used before it, user and
// system (the fork, the private mount namespace, this program), can be taken off what the
// process has used in all when it is reaped.
#include "clocks.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using bench::nanoseconds;

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fputs("usage: exec_stamp FD PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    int out = static_cast<int>(strtol(argv[1], nullptr, 10));
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    dprintf(out, "%lld %lld %lld\n", bench::now_ns(), nanoseconds(usage.ru_utime),
            nanoseconds(usage.ru_stime));
    close(out);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
