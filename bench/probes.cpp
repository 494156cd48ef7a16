/*
 * Starts a program to be measured and reads what the kernel says about it. spawn_stamped runs it
 * behind the stamp program, which gets the write end of a pipe; the caller can sample the returned
 * pid through the /proc readers while the process lives, then reap it with wait_with_usage and
 * collect the pipe with read_stamp. Taking the stamp's CPU times from the usage leaves what was
 * spent after the exec. The /proc readers report a value they cannot find as -1 or false.
 */
#include "probes.h"

#include "clocks.h"
#include "files.h"
#include "port_namespace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

long long integer(const char *text)
{
    // Parsing stops at the first character that is no digit, so "1234 kB" gives 1234; status_kb
    // relies on that.
    return strtoll(text, nullptr, 10);
}

double real(const char *text)
{
    return strtod(text, nullptr);
}

std::vector<std::string> built_program(const std::vector<std::string> &argv)
{
    std::vector<std::string> words;
    const char *emulator = std::getenv("TTYCMD_EMULATOR");
    std::istringstream split(emulator != nullptr ? emulator : "");
    for (std::string word; split >> word;)
        words.push_back(word);
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

pid_t spawn_stamped(const std::string &stamp, const std::vector<std::string> &argv,
                    const std::string &port, int in, int out, int *stamp_fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    // Only the read end closes on exec. The write end has to survive it, as the stamp program is
    // told its number as an argument.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    sandbox::PortRun run;
    run.argv = built_program({stamp, std::to_string(ends[1])});
    // argv goes in as it stands: a program that needs the emulator must already have been through
    // built_program.
    run.argv.insert(run.argv.end(), argv.begin(), argv.end());
    run.port = port;
    run.in = in;
    run.out = out;
    pid_t pid = sandbox::spawn_with_port(run);
    // With this copy left open, read_stamp would never see the end of the pipe and would block.
    close(ends[1]);
    *stamp_fd = ends[0];
    return pid;
}

bool read_stamp(int stamp_fd, Stamp *stamp)
{
    char text[128] = {};
    std::size_t have = 0;
    for (;;) {
        // Asks for at most 127 bytes in all, which keeps a final zero for strtoll. Once the buffer
        // is full the request is for 0 bytes, read returns 0 and the loop ends.
        ssize_t got = read(stamp_fd, text + have, sizeof text - 1 - have);
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    close(stamp_fd);
    const char *at = text;
    auto next = [&at](long long *field) {
        // strtoll leaves end at its start when it finds no number, so "12 34" fills clock and
        // user, then fails on sys.
        char *end = nullptr;
        *field = strtoll(at, &end, 10);
        bool found = end != at;
        at = end;
        return found;
    };
    return next(&stamp->clock) && next(&stamp->user) && next(&stamp->sys);
}

int wait_with_usage(pid_t pid, double seconds, Usage *usage)
{
    // The benchmark has one child at a time: what the reaped children's total grows by while
    // wait_exit reaps this one is this one's use.
    struct rusage before = {};
    struct rusage after = {};
    getrusage(RUSAGE_CHILDREN, &before);
    int status = sandbox::wait_exit(pid, seconds);
    getrusage(RUSAGE_CHILDREN, &after);
    usage->user = nanoseconds(after.ru_utime) - nanoseconds(before.ru_utime);
    usage->sys = nanoseconds(after.ru_stime) - nanoseconds(before.ru_stime);
    return status;
}

static std::string proc_file(pid_t pid, const char *name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

long long status_kb(pid_t pid, const char *field)
{
    std::ifstream status(proc_file(pid, "status"));
    std::string line;
    // The colon must follow the name directly, or a field whose name merely begins with this one
    // would match too.
    std::size_t length = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return integer(line.c_str() + length + 1);
    return -1;
}

// Schedstat where the kernel has it, else the clock ticks of utime and stime in /proc/PID/stat.
long long process_cpu_ns(pid_t pid)
{
    std::ifstream schedstat(proc_file(pid, "schedstat"));
    long long runtime = -1;
    if (schedstat >> runtime)
        return runtime;
    std::string text = sandbox::read_file(proc_file(pid, "stat"));
    // The last parenthesis, as the command name before it may itself contain some.
    std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    // Skipping ") " makes the first word field 3 of the stat line, which is where k starts.
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; k++) {
        if (k == 14)
            utime = integer(field.c_str());
        if (k == 15)
            stime = integer(field.c_str());
    }
    // At 100 ticks a second a tick is 10,000,000 ns, so utime 7 and stime 3 give 100,000,000 ns.
    return (utime + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

bool sleeping_as(pid_t pid, const std::string &comm)
{
    std::string text = sandbox::read_file(proc_file(pid, "stat"));
    std::size_t open_paren = text.find('('), close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren + 2 >= text.size())
        return false;
    return text.substr(open_paren + 1, close_paren - open_paren - 1) == comm &&
           text[close_paren + 2] == 'S';
}

std::string base_name(const std::string &path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

std::string first_line_of(const char *path, const char *key)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (line.compare(0, strlen(key), key) == 0) {
            std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

} // namespace bench
