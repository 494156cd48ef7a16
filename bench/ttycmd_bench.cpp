// ttycmd_bench: ttycmd against cat reading the same pty line, side by side in one run.
//
// Each run gets a fresh pseudo-terminal (simdevice::PtyDevice) whose slave is bound at
// /dev/ttyUSB1 in a private mount namespace; the reader is ttycmd, or `cat /dev/ttyUSB1`, on
// that slave, and the benchmark floods the master. Before a flood the slave is put into
// ttycmd's own line mode (initport), so cat reads it a line at a time as ttycmd does. ttycmd
// ends by its countdown (the 9999 empty lines come last), cat by 0x04 at the start of a line;
// both get the same bytes. The two readers alternate (the one that goes first alternates too),
// and every figure is the median of the ratios ttycmd / cat over the pairs, with their spread:
// the machines are shared and noisy, so absolute times do not hold from one run to the next.
//
//   system calls    strace -c -f on two floods of different sizes: the difference is the cost
//                   of one received line, the rest is start-up and exit.
//   instructions    perf stat (instructions:u and :k) the same way, where the machine has
//                   hardware counters: near exact where CPU time is noisy.
//   CPU time        user + sys from wait4, less what the process used before the reader's exec
//                   (exec_stamp reports that), per received line; stdout goes to a file.
//   peak memory     VmHWM of the reader, read from /proc while it waits for the last lines.
//   start-up        from the reader's exec to the first command byte at the master, against
//                   the shell recipe `stty -F /dev/ttyUSB1 ... && printf 'CMD\n' >/dev/ttyUSB1`,
//                   and against open_write, a program that does nothing but open and write:
//                   the floor that exec and the loader set on the machine.
//   idle            CPU time (schedstat) the reader uses over some seconds of a silent device.
//
// Progress goes to standard error, the table to standard output. Exit 0 when every run ended
// as it should (right status, every line printed), 1 otherwise, 77 when no private mount
// namespace can be made here (the reason is printed).
#include "port_namespace.h"
#include "pty_device.h"
#include "serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kEndOfRun = 9999; // the empty lines that end a ttycmd run

struct Options {
    std::string ttycmd = TTYCMD_BINARY;
    std::string stamp = EXEC_STAMP;
    std::string floor = OPEN_WRITE;
    std::string cat = "/bin/cat";
    std::string shell = "/bin/sh";
    std::string strace = "/usr/bin/strace";
    std::string perf = "/usr/bin/perf";
    long lines = 200000;    // LF flood
    long crlf_lines = 9998; // CR LF flood: each CR counts down ttycmd's run, 9999 would end it
    int width = 64;
    int pairs = 5;
    long strace_small = 1000;
    long strace_large = 21000;
    int startup_pairs = 21;
    double idle_seconds = 3.0;
    std::string only; // one figure alone: syscalls, instructions, cpu, startup, idle
    std::string work; // a fresh directory for the readers' output
    bool runs(const char *figure) const { return only.empty() || only == figure; }
};

// Numbers in text: strtoll and strtod, 0 where there is none.
long long integer(const char *text)
{
    return strtoll(text, nullptr, 10);
}

double real(const char *text)
{
    return strtod(text, nullptr);
}

long long now_ns()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

double seconds_since(long long start)
{
    return static_cast<double>(now_ns() - start) / 1e9;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `value` with `digits` decimals, and `unit` after it when there is one.
std::string fixed(double value, int digits, const char *unit = "")
{
    char text[64];
    snprintf(text, sizeof text, "%.*f%s%s", digits, value, *unit ? " " : "", unit);
    return text;
}

std::string read_file(const std::string &path)
{
    std::string text;
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return text;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(file, chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(file);
    return text;
}

// The reader on the port: ttycmd (no commands: it only reads), or cat on the port.
struct Reader {
    const char *name;
    std::vector<std::string> argv;
};

// What the device sends: the flood proper, then what ends the run. `head_reads` and
// `tail_reads` count the lines (canonical reads) in each, a CR counting as a line end.
struct Flood {
    std::string head;
    std::string tail;
    std::size_t head_reads = 0;
    std::size_t tail_reads = 0;
    std::size_t reads() const { return head_reads + tail_reads; }
};

// `count` lines of `width` characters, ended by LF or by CR LF, then the empty lines still
// needed to end ttycmd's countdown, then 0x04 at the start of a line to end cat.
Flood make_flood(long count, int width, bool crlf)
{
    Flood flood;
    std::string line;
    for (int k = 0; k < width; k++)
        line += static_cast<char>('!' + (k % 90));
    line += crlf ? "\r\n" : "\n";
    flood.head.reserve(line.size() * static_cast<std::size_t>(count));
    for (long k = 0; k < count; k++)
        flood.head += line;
    std::size_t lines = static_cast<std::size_t>(count);
    flood.head_reads = crlf ? 2 * lines : lines;
    std::size_t empties = crlf ? lines : 0;
    std::size_t more = empties < kEndOfRun ? kEndOfRun - empties : 0;
    flood.tail.assign(more, '\n');
    flood.tail += '\x04';
    flood.tail_reads = more;
    return flood;
}

// What each reader has written to its stdout after reading `text` of `reads` lines: cat the
// bytes as they are (a CR arrives as NL, same length), ttycmd one newline more per read.
std::size_t printed(bool ttycmd, std::size_t bytes, std::size_t reads)
{
    return ttycmd ? bytes + reads : bytes;
}

// Runs the reader through exec_stamp; `stamp_fd` receives the pipe whose far end it writes.
pid_t spawn_stamped(const Options &opt, const std::vector<std::string> &argv,
                    const std::string &port, int in, int out, int *stamp_fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    simdevice::PortRun run;
    run.argv = {opt.stamp, std::to_string(ends[1])};
    run.argv.insert(run.argv.end(), argv.begin(), argv.end());
    run.port = port;
    run.in = in;
    run.out = out;
    pid_t pid = simdevice::spawn_with_port(run);
    close(ends[1]);
    *stamp_fd = ends[0];
    return pid;
}

// What exec_stamp wrote: the clock at the exec, and the user and system CPU time before it.
struct Stamp {
    long long clock = 0, user = 0, sys = 0;
};

bool read_stamp(int stamp_fd, Stamp *stamp)
{
    char text[128] = {};
    std::size_t have = 0;
    for (;;) {
        ssize_t got = read(stamp_fd, text + have, sizeof text - 1 - have);
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    close(stamp_fd);
    const char *at = text;
    auto next = [&at](long long *field) {
        char *end = nullptr;
        *field = strtoll(at, &end, 10);
        bool found = end != at;
        at = end;
        return found;
    };
    return next(&stamp->clock) && next(&stamp->user) && next(&stamp->sys);
}

// Waits for the child with its resource use; the exit status, 128+N for signal N, or -1 after
// killing it once the seconds ran out.
int wait_child(pid_t pid, double seconds, struct rusage *usage)
{
    long long start = now_ns();
    for (;;) {
        int status = 0;
        pid_t done = wait4(pid, &status, WNOHANG, usage);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        if (seconds_since(start) > seconds) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, usage);
            return -1;
        }
        sleep_ms(1);
    }
}

long long ns(const struct timeval &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL +
           static_cast<long long>(t.tv_usec) * 1000LL;
}

long status_kb(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::size_t length = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return integer(line.c_str() + length + 1);
    return -1;
}

// CPU time the process has used, in ns: schedstat where the kernel has it, else clock ticks.
long long process_cpu_ns(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long runtime = -1;
    if (schedstat >> runtime)
        return runtime;
    std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; k++) {
        if (k == 14)
            utime = integer(field.c_str());
        if (k == 15)
            stime = integer(field.c_str());
    }
    return (utime + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

// True once the process runs `comm` and sleeps (waits on the port).
bool sleeping_as(pid_t pid, const std::string &comm)
{
    std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t open_paren = text.find('('), close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren + 2 >= text.size())
        return false;
    return text.substr(open_paren + 1, close_paren - open_paren - 1) == comm &&
           text[close_paren + 2] == 'S';
}

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

struct FloodResult {
    bool ok = false;
    std::string problem;
    double cpu_ns = 0; // the reader's, user + sys, from its exec to its exit
    double user_ns = 0;
    long hwm_kb = -1; // VmHWM while it waited for the last lines
};

FloodResult run_flood(const Options &opt, const Reader &reader, const Flood &flood)
{
    FloodResult result;
    bool ttycmd = reader.argv[0] == opt.ttycmd;
    simdevice::PtyDevice dev;
    initport(dev.slave());
    dev.start();
    std::string path = opt.work + "/out";
    int out = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int stamp_fd = -1;
    pid_t pid = spawn_stamped(opt, reader.argv, dev.slave_path(), in, out, &stamp_fd);
    close(in);

    dev.send(flood.head);
    std::size_t want = printed(ttycmd, flood.head.size(), flood.head_reads);
    long long start = now_ns();
    struct stat info {};
    while (fstat(out, &info) == 0 && static_cast<std::size_t>(info.st_size) < want &&
           seconds_since(start) < 300)
        sleep_ms(1);
    result.hwm_kb = status_kb(pid, "VmHWM");
    dev.send(flood.tail);

    struct rusage usage {};
    int status = wait_child(pid, 300, &usage);
    Stamp stamp;
    bool stamped = read_stamp(stamp_fd, &stamp);
    fstat(out, &info);
    close(out);

    std::size_t total = want + (ttycmd ? 2 * flood.tail_reads + strlen(" count 1.000000\n")
                                       : flood.tail.size() - 1);
    if (status != 0)
        result.problem = std::string(reader.name) + " exited with status " + std::to_string(status);
    else if (!stamped)
        result.problem = "no start stamp from exec_stamp";
    else if (static_cast<std::size_t>(info.st_size) != total)
        result.problem = std::string(reader.name) + " printed " + std::to_string(info.st_size) +
                         " bytes, not " + std::to_string(total);
    else if (result.hwm_kb <= 0)
        result.problem = "no VmHWM for the reader";
    result.ok = result.problem.empty();
    result.user_ns = static_cast<double>(ns(usage.ru_utime) - stamp.user);
    result.cpu_ns = result.user_ns + static_cast<double>(ns(usage.ru_stime) - stamp.sys);
    return result;
}

// Runs the reader under a tool (strace, perf) that writes its summary to `summary`, and floods
// it; false (with the problem) when the run did not end as it should.
bool run_under(const Options &opt, const std::vector<std::string> &tool, const Reader &reader,
               const Flood &flood, std::string *problem)
{
    simdevice::PtyDevice dev;
    initport(dev.slave());
    dev.start();
    int out = open((opt.work + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    simdevice::PortRun run;
    run.argv = tool;
    run.argv.insert(run.argv.end(), reader.argv.begin(), reader.argv.end());
    run.port = dev.slave_path();
    run.in = in;
    run.out = out;
    pid_t pid = simdevice::spawn_with_port(run);
    close(in);
    close(out);
    dev.send(flood.head + flood.tail);
    struct rusage usage {};
    int status = wait_child(pid, 600, &usage);
    if (status == 0)
        return true;
    *problem = tool[0] + " of " + reader.name + " exited with status " + std::to_string(status);
    return false;
}

std::vector<std::string> words_of(const std::string &line, char separator)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line + separator) {
        bool split =
            separator == ' ' ? isspace(static_cast<unsigned char>(c)) != 0 : c == separator;
        if (!split) {
            word += c;
        } else if (!word.empty() || separator != ' ') {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// The system calls of one run under strace -c -f, by name, and "total".
std::map<std::string, long> run_strace(const Options &opt, const Reader &reader, const Flood &flood,
                                       std::string *problem)
{
    std::map<std::string, long> calls;
    std::string summary = opt.work + "/summary";
    if (!run_under(opt, {opt.strace, "-f", "-c", "-o", summary}, reader, flood, problem))
        return calls;
    // Rows: % time, seconds, usecs/call, calls, [errors], name; the last row is "total".
    std::istringstream text(read_file(summary));
    std::string line;
    while (std::getline(text, line)) {
        std::vector<std::string> words = words_of(line, ' ');
        if (words.size() >= 5 && isdigit(static_cast<unsigned char>(words[0][0])))
            calls[words.back()] = integer(words[3].c_str());
    }
    if (calls.count("total") == 0)
        *problem = "no strace summary in " + summary;
    return calls;
}

// The instructions the reader ran in user space and in the kernel, under perf stat.
bool run_perf(const Options &opt, const Reader &reader, const Flood &flood, double *user,
              double *kernel, std::string *problem)
{
    std::string summary = opt.work + "/summary";
    if (!run_under(
            opt,
            {opt.perf, "stat", "-x", ",", "-e", "instructions:u,instructions:k", "-o", summary},
            reader, flood, problem))
        return false;
    // CSV rows: value, unit, event, ...
    std::istringstream text(read_file(summary));
    std::string line;
    *user = *kernel = -1;
    while (std::getline(text, line)) {
        std::vector<std::string> fields = words_of(line, ',');
        if (fields.size() < 3 || !isdigit(static_cast<unsigned char>(fields[0][0])))
            continue;
        if (fields[2].compare(0, 14, "instructions:u") == 0)
            *user = real(fields[0].c_str());
        if (fields[2].compare(0, 14, "instructions:k") == 0)
            *kernel = real(fields[0].c_str());
    }
    if (*user < 0 || *kernel < 0) {
        *problem = "no instruction counts from perf (no hardware counters here?)";
        return false;
    }
    return true;
}

struct StartResult {
    bool ok = false;
    std::string problem;
    double ns = 0;
    struct termios settings {};
};

// From the exec of the program to the first byte at the master, read by spinning on it.
StartResult run_startup(const Options &opt, const std::vector<std::string> &argv, bool ttycmd)
{
    StartResult result;
    simdevice::PtyDevice dev; // not started: the benchmark reads the master itself
    int master = dev.master();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int stamp_fd = -1;
    pid_t pid = spawn_stamped(opt, argv, dev.slave_path(), null, null, &stamp_fd);
    close(null);
    long long first = 0;
    long long start = now_ns();
    char bytes[256];
    while (seconds_since(start) < 30) {
        ssize_t got = read(master, bytes, sizeof bytes);
        if (got > 0) {
            first = now_ns();
            break;
        }
        sched_yield();
    }
    if (ttycmd && first != 0) {
        // Its countdown ends the run: 9999 empty lines, as fast as the pty takes them.
        std::string rest(kEndOfRun, '\n');
        std::size_t sent = 0;
        while (sent < rest.size() && seconds_since(start) < 60) {
            struct pollfd port = {master, POLLOUT, 0};
            poll(&port, 1, 100);
            ssize_t put = write(master, rest.data() + sent, rest.size() - sent);
            if (put > 0)
                sent += static_cast<std::size_t>(put);
        }
    }
    struct rusage usage {};
    int status = wait_child(pid, 60, &usage);
    Stamp stamp;
    bool stamped = read_stamp(stamp_fd, &stamp);
    result.settings = dev.line_settings();
    if (first == 0)
        result.problem = "no command byte reached the master";
    else if (status != 0)
        result.problem = argv[0] + " exited with status " + std::to_string(status);
    else if (!stamped)
        result.problem = "no start stamp from exec_stamp";
    result.ok = result.problem.empty();
    result.ns = static_cast<double>(first - stamp.clock);
    return result;
}

// CPU time the reader uses while the device says nothing for `seconds`.
double run_idle(const Options &opt, const Reader &reader, std::string *problem)
{
    simdevice::PtyDevice dev;
    initport(dev.slave());
    dev.start();
    simdevice::PortRun run;
    run.argv = reader.argv;
    run.port = dev.slave_path();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    run.in = null;
    run.out = null;
    pid_t pid = simdevice::spawn_with_port(run);
    close(null);
    long long start = now_ns();
    std::string comm = base_name(reader.argv[0]).substr(0, 15);
    while (!sleeping_as(pid, comm) && seconds_since(start) < 30)
        sleep_ms(1);
    sleep_ms(50);
    long long before = process_cpu_ns(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.idle_seconds));
    long long after = process_cpu_ns(pid);
    dev.send(make_flood(0, 0, false).tail);
    struct rusage usage {};
    int status = wait_child(pid, 60, &usage);
    if (status != 0 || before < 0 || after < 0)
        *problem = std::string(reader.name) + " idle run: status " + std::to_string(status);
    return static_cast<double>(after - before);
}

// One row of the table.
struct Row {
    std::string figure, ttycmd, other, ratio, spread, target, met;
};

struct Pairs {
    std::vector<double> ttycmd, other, ratios;
    void add(double t, double o)
    {
        ttycmd.push_back(t);
        other.push_back(o);
        ratios.push_back(o > 0 ? t / o : 0);
    }
    std::string ratio() const { return fixed(median(ratios), 2); }
    std::string spread() const
    {
        if (ratios.size() < 2)
            return "(1 pair)";
        auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        char text[64];
        snprintf(text, sizeof text, "%.2f-%.2f (%zu pairs)", *low, *high, ratios.size());
        return text;
    }
    bool within(double limit) const { return median(ratios) <= limit; }
};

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

bool parse(int argc, char *argv[], Options &opt)
{
    for (int k = 1; k < argc; k++) {
        std::string arg = argv[k];
        auto value = [&]() -> const char * { return k + 1 < argc ? argv[++k] : ""; };
        if (arg == "--smoke") {
            opt.lines = 300;
            opt.crlf_lines = 300;
            opt.pairs = 1;
            opt.strace_small = 100;
            opt.strace_large = 300;
            opt.startup_pairs = 1;
            opt.idle_seconds = 0.2;
        } else if (arg == "--lines") {
            opt.lines = integer(value());
        } else if (arg == "--crlf-lines") {
            opt.crlf_lines = static_cast<long>(std::min(integer(value()), kEndOfRun - 1LL));
        } else if (arg == "--pairs") {
            opt.pairs = static_cast<int>(std::max(1LL, integer(value())));
        } else if (arg == "--startup-pairs") {
            opt.startup_pairs = static_cast<int>(std::max(1LL, integer(value())));
        } else if (arg == "--idle-seconds") {
            opt.idle_seconds = real(value());
        } else if (arg == "--ttycmd") {
            opt.ttycmd = value();
        } else if (arg == "--cat") {
            opt.cat = value();
        } else if (arg == "--only") {
            opt.only = value();
        } else {
            fprintf(stderr,
                    "usage: ttycmd_bench [--smoke] [--lines N] [--crlf-lines N] [--pairs N]\n"
                    "                    [--startup-pairs N] [--idle-seconds S] [--ttycmd PATH]"
                    " [--cat PATH]\n"
                    "                    [--only syscalls|instructions|cpu|startup|idle]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    Options opt;
    if (!parse(argc, argv, opt))
        return 2;
    std::string why = simdevice::namespace_problem();
    if (!why.empty()) {
        fprintf(stderr, "ttycmd_bench: skipped: %s\n", why.c_str());
        return 77;
    }
    char work[] = "/tmp/ttycmd-bench-XXXXXX";
    if (mkdtemp(work) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    opt.work = work;
    setvbuf(stderr, nullptr, _IOLBF, 0);

    const Reader readers[2] = {{"ttycmd", {opt.ttycmd}}, {"cat", {opt.cat, "/dev/ttyUSB1"}}};
    std::vector<std::string> problems;
    std::vector<Row> rows;
    auto note = [&](const std::string &problem) {
        if (!problem.empty()) {
            fprintf(stderr, "  problem: %s\n", problem.c_str());
            problems.push_back(problem);
        }
    };

    // 1. System calls per received line, and the fixed cost of start-up and exit.
    bool have_strace = access(opt.strace.c_str(), X_OK) == 0;
    if (!opt.runs("syscalls")) {
    } else if (have_strace) {
        fprintf(stderr, "system calls: strace -c -f, floods of %ld and %ld lines\n",
                opt.strace_small, opt.strace_large);
        Flood small = make_flood(opt.strace_small, opt.width, false);
        Flood large = make_flood(opt.strace_large, opt.width, false);
        double per_line[2] = {0, 0}, once[2] = {0, 0};
        for (int r = 0; r < 2; r++) {
            std::string problem;
            auto a = run_strace(opt, readers[r], small, &problem);
            auto b = run_strace(opt, readers[r], large, &problem);
            note(problem);
            double lines = static_cast<double>(large.reads() - small.reads());
            per_line[r] = static_cast<double>(b["total"] - a["total"]) / lines;
            once[r] =
                static_cast<double>(a["total"]) - per_line[r] * static_cast<double>(small.reads());
            std::string breakdown;
            for (const auto &[name, count] : b)
                if (name != "total" && count >= 1000)
                    breakdown += " " + name + "=" + std::to_string(count);
            fprintf(stderr, "  %-6s %ld calls for %zu lines, %ld for %zu:%s\n", readers[r].name,
                    a["total"], small.reads(), b["total"], large.reads(), breakdown.c_str());
        }
        bool met = per_line[0] <= per_line[1];
        rows.push_back({"system calls per received line", fixed(per_line[0], 3),
                        fixed(per_line[1], 3),
                        fixed(per_line[1] > 0 ? per_line[0] / per_line[1] : 0, 2), "exact",
                        "<= cat's", met ? "yes" : "NO"});
        rows.push_back({"system calls at start-up and exit", fixed(once[0], 0), fixed(once[1], 0),
                        fixed(once[1] > 0 ? once[0] / once[1] : 0, 2), "exact", "-", "-"});
    } else {
        fprintf(stderr, "system calls: skipped, %s is not installed\n", opt.strace.c_str());
        rows.push_back(
            {"system calls per received line", "-", "-", "-", "-", "<= cat's", "strace missing"});
    }

    // Instructions per received line, user and kernel, where perf has hardware counters. User
    // space counts are exact; the kernel's move by a few per cent from run to run (interrupts).
    if (opt.runs("instructions") && access(opt.perf.c_str(), X_OK) == 0) {
        int pairs = std::min(opt.pairs, 3);
        fprintf(stderr, "instructions: perf stat, floods of %ld and %ld lines, %d pairs\n",
                opt.strace_small, opt.lines, pairs);
        Flood small = make_flood(opt.strace_small, opt.width, false);
        Flood large = make_flood(opt.lines, opt.width, false);
        double lines = static_cast<double>(large.reads() - small.reads());
        Pairs user, kernel, total;
        std::string problem;
        for (int pair = 0; pair < pairs; pair++) {
            double u[2] = {0, 0}, k[2] = {0, 0};
            bool counted = true;
            for (int n = 0; n < 2 && counted; n++) {
                int r = (pair + n) % 2;
                double u1 = 0, k1 = 0, u2 = 0, k2 = 0;
                counted = run_perf(opt, readers[r], small, &u1, &k1, &problem) &&
                          run_perf(opt, readers[r], large, &u2, &k2, &problem);
                u[r] = (u2 - u1) / lines;
                k[r] = (k2 - k1) / lines;
            }
            if (!counted)
                break;
            fprintf(stderr, "  pair %d: ttycmd user %.0f kernel %.0f, cat user %.0f kernel %.0f\n",
                    pair + 1, u[0], k[0], u[1], k[1]);
            user.add(u[0], u[1]);
            kernel.add(k[0], k[1]);
            total.add(u[0] + k[0], u[1] + k[1]);
        }
        if (!problem.empty()) {
            fprintf(stderr, "  skipped: %s\n", problem.c_str());
        } else {
            const char *names[3] = {"instructions per received line, user space (perf)",
                                    "instructions per received line, kernel (perf)",
                                    "instructions per received line, both (perf)"};
            const Pairs *figures[3] = {&user, &kernel, &total};
            for (int f = 0; f < 3; f++)
                rows.push_back({names[f], fixed(median(figures[f]->ttycmd), 0),
                                fixed(median(figures[f]->other), 0), figures[f]->ratio(),
                                figures[f]->spread(), "-", "-"});
        }
    }

    // 2 and 3. CPU time per line for LF and CR LF floods, and peak memory, in alternate runs.
    struct Kind {
        const char *label;
        Flood flood;
        long lines;
    };
    Kind kinds[2] = {{"LF", make_flood(opt.lines, opt.width, false), opt.lines},
                     {"CR LF", make_flood(opt.crlf_lines, opt.width, true), opt.crlf_lines}};
    Pairs memory;
    double ttycmd_us_per_line = 0;
    for (Kind &kind : kinds) {
        if (!opt.runs("cpu"))
            break;
        fprintf(stderr, "CPU time: %ld %s-ended lines of %d characters (%zu reads), %d pairs\n",
                kind.lines, kind.label, opt.width, kind.flood.reads(), opt.pairs);
        Pairs cpu;
        for (int pair = 0; pair < opt.pairs; pair++) {
            FloodResult results[2];
            for (int k = 0; k < 2; k++) {
                int r = (pair + k) % 2; // who goes first alternates
                results[r] = run_flood(opt, readers[r], kind.flood);
                note(results[r].problem);
            }
            double reads = static_cast<double>(kind.flood.reads());
            cpu.add(results[0].cpu_ns / reads, results[1].cpu_ns / reads);
            if (&kind == &kinds[0])
                memory.add(static_cast<double>(results[0].hwm_kb),
                           static_cast<double>(results[1].hwm_kb));
            fprintf(stderr,
                    "  pair %d: ttycmd %.1f ms (user %.1f), cat %.1f ms (user %.1f), "
                    "VmHWM %ld / %ld kB\n",
                    pair + 1, results[0].cpu_ns / 1e6, results[0].user_ns / 1e6,
                    results[1].cpu_ns / 1e6, results[1].user_ns / 1e6, results[0].hwm_kb,
                    results[1].hwm_kb);
        }
        if (&kind == &kinds[0])
            ttycmd_us_per_line = median(cpu.ttycmd) / 1e3;
        std::string figure = std::string("CPU time per received line, ") + kind.label + " flood";
        if (&kind == &kinds[1])
            figure += " (2 reads a line)";
        rows.push_back({figure, fixed(median(cpu.ttycmd) / 1e3, 2, "us"),
                        fixed(median(cpu.other) / 1e3, 2, "us"), cpu.ratio(), cpu.spread(),
                        "<= 1.0", cpu.within(1.0) ? "yes" : "NO"});
    }
    if (opt.runs("cpu"))
        rows.push_back({"peak resident memory (VmHWM)", fixed(median(memory.ttycmd), 0, "kB"),
                        fixed(median(memory.other), 0, "kB"), memory.ratio(), memory.spread(),
                        "<= cat's", memory.within(1.0) ? "yes" : "NO"});

    if (opt.runs("startup")) {
        // 4. Start-up, against the shell recipe that puts the port in the same mode and sends.
        const std::string recipe =
            "stty -F /dev/ttyUSB1 38400 cs8 -parenb -cstopb clocal cread ignbrk -brkint ignpar "
            "-parmrk -inpck -istrip -inlcr -igncr icrnl ixon ixoff ixany -imaxbel -iutf8 -opost "
            "-onlcr icanon -echo -echoe -echok -echonl -isig -iexten -echoctl -echoke eof ^D intr "
            "^A "
            "min 0 && printf 'CMD\\n' >/dev/ttyUSB1";
        fprintf(stderr,
                "start-up: exec to the first command byte, %d pairs, against\n  sh -c \"%s\"\n",
                opt.startup_pairs, recipe.c_str());
        Pairs startup, floor, over_floor;
        bool same_mode = true;
        for (int pair = 0; pair < opt.startup_pairs; pair++) {
            StartResult results[3];
            for (int k = 0; k < 3; k++) {
                int r = (pair + k) % 3; // who goes first rotates
                if (r == 0)
                    results[r] = run_startup(opt, {opt.ttycmd, "CMD"}, true);
                else if (r == 1)
                    results[r] = run_startup(opt, {opt.shell, "-c", recipe}, false);
                else
                    results[r] = run_startup(opt, {opt.floor}, false);
                note(results[r].problem);
            }
            const struct termios &a = results[0].settings, &b = results[1].settings;
            if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
                a.c_lflag != b.c_lflag) {
                if (same_mode)
                    fprintf(stderr,
                            "  note: the recipe's mode differs: iflag %o/%o oflag %o/%o "
                            "cflag %o/%o lflag %o/%o\n",
                            a.c_iflag, b.c_iflag, a.c_oflag, b.c_oflag, a.c_cflag, b.c_cflag,
                            a.c_lflag, b.c_lflag);
                same_mode = false;
            }
            startup.add(results[0].ns, results[1].ns);
            floor.add(results[2].ns, results[1].ns);
            over_floor.add(results[0].ns, results[2].ns);
        }
        fprintf(stderr, "  ttycmd %.0f us, recipe %.0f us, open_write %.0f us (medians)%s\n",
                median(startup.ttycmd) / 1e3, median(startup.other) / 1e3,
                median(floor.ttycmd) / 1e3,
                same_mode ? "; ttycmd and the recipe leave the same line mode" : "");
        rows.push_back({"start-up to the first command byte (cat column: the shell recipe)",
                        fixed(median(startup.ttycmd) / 1e3, 0, "us"),
                        fixed(median(startup.other) / 1e3, 0, "us"), startup.ratio(),
                        startup.spread(), "<= 0.1", startup.within(0.1) ? "yes" : "NO"});
        rows.push_back({"start-up floor: open_write, only open + write (against the recipe)",
                        fixed(median(floor.ttycmd) / 1e3, 0, "us"),
                        fixed(median(floor.other) / 1e3, 0, "us"), floor.ratio(), floor.spread(),
                        "-", "-"});
        rows.push_back({"start-up of ttycmd against that floor (cat column: open_write)",
                        fixed(median(over_floor.ttycmd) / 1e3, 0, "us"),
                        fixed(median(over_floor.other) / 1e3, 0, "us"), over_floor.ratio(),
                        over_floor.spread(), "-", "-"});
    }

    if (opt.runs("idle")) {
        // 5. Idle.
        fprintf(stderr, "idle: CPU time over %.1f s of a silent device\n", opt.idle_seconds);
        double idle[2];
        for (int r = 0; r < 2; r++) {
            std::string problem;
            idle[r] = run_idle(opt, readers[r], &problem);
            note(problem);
        }
        rows.push_back({"CPU time over " + fixed(opt.idle_seconds, 1, "s") + " of a silent device",
                        fixed(idle[0] / 1e3, 0, "us"), fixed(idle[1] / 1e3, 0, "us"), "-", "-", "0",
                        idle[0] == 0 ? "yes" : "NO"});
    }

    unlink((opt.work + "/out").c_str());
    unlink((opt.work + "/summary").c_str());
    rmdir(opt.work.c_str());

    struct utsname machine {};
    uname(&machine);
    printf("machine: %ld cores, %s, Linux %s\n\n", sysconf(_SC_NPROCESSORS_ONLN),
           first_line_of("/proc/cpuinfo", "model name").c_str(), machine.release);
    printf("| figure | ttycmd | cat | ttycmd / cat (median) | spread | target | met |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (const Row &row : rows)
        printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.figure.c_str(), row.ttycmd.c_str(),
               row.other.c_str(), row.ratio.c_str(), row.spread.c_str(), row.target.c_str(),
               row.met.c_str());
    // 38400 baud, 10 bits a character with start and stop bit: 3840 bytes a second.
    double wire_lines = 3840.0 / (opt.width + 1);
    if (opt.runs("cpu"))
        printf(
            "\nthe wire: 38400 baud = 3840 bytes/s = %.0f lines of %d characters a second; at that "
            "rate ttycmd uses %.4f%% of one core (%.2f us a line)\n",
            wire_lines, opt.width, wire_lines * ttycmd_us_per_line / 1e4, ttycmd_us_per_line);
    if (!problems.empty()) {
        printf("\n%zu run(s) went wrong; the figures above are not to be trusted\n",
               problems.size());
        return 1;
    }
    return 0;
}
