/*
 * Runs one reader at a time against a simulated serial port and measures it from outside. Each run
 * creates its own device, starts the reader with the device's slave as its port, feeds it, waits
 * for it to exit and turns a failure into a problem text. The floods and the idle run use
 * make_flood's input, whose tail ends either reader; run_startup drives the master itself. The
 * output and summary files in opt.work have fixed names, so runs that share that directory must
 * not overlap.
 */
#include "runs.h"

#include "clocks.h"
#include "device.h"
#include "files.h"
#include "port_namespace.h"
#include "probes.h"
#include "pty_device.h"
#include "serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace bench {

std::vector<Reader> readers(const Options &opt)
{
    // cat needs the port named. It skips built_program because it is not a program of this build
    // and runs without the emulator.
    return {{"ttycmd", built_program({opt.ttycmd})}, {"cat", {opt.cat, "/dev/ttyUSB1"}}};
}

Reader minimal_reader(const Options &opt)
{
    return {"min_read", built_program({opt.minimal})};
}

// After the lines, the empty lines still needed to end ttycmd's countdown, then 0x04 at the
// start of a line to end cat.
Flood make_flood(long long count, int width, bool crlf)
{
    Flood flood;
    std::string line;
    for (int k = 0; k < width; k++)
        line += static_cast<char>('!' + (k % 90));
    line += crlf ? "\r\n" : "\n";
    flood.head.reserve(line.size() * static_cast<std::size_t>(count));
    for (long long k = 0; k < count; k++)
        flood.head += line;
    std::size_t lines = static_cast<std::size_t>(count);
    // With CR LF the CR already ends the line and the LF then makes an empty one, so each line
    // costs two reads.
    flood.head_reads = crlf ? 2 * lines : lines;
    std::size_t empties = crlf ? lines : 0;
    std::size_t end = simdevice::kEndOfRun;
    // The empty lines from CR LF count towards the countdown: 4000 such lines leave 9999 - 4000 =
    // 5999 to add, while an LF flood needs all 9999. The comparison keeps the unsigned subtraction
    // from wrapping when there are more than enough.
    std::size_t more = empties < end ? end - empties : 0;
    flood.tail.assign(more, '\n');
    flood.tail += '\x04';
    flood.tail_reads = more;
    return flood;
}

// cat writes the bytes as they are (a CR arrives as NL, same length), ttycmd one newline more
// per read.
std::size_t bytes_printed(bool ttycmd, std::size_t bytes, std::size_t reads)
{
    // For 1000 lines of 79 characters and LF, cat prints 80000 bytes and ttycmd 81000.
    return ttycmd ? bytes + reads : bytes;
}

static void wait_for_size(int file, std::size_t size, double seconds)
{
    // Running out of time is not reported here; run_flood's check of the final size finds missing
    // output.
    long long start = now_ns();
    struct stat info = {};
    while (fstat(file, &info) == 0 && static_cast<std::size_t>(info.st_size) < size &&
           seconds_since(start) < seconds)
        sleep_ms(1);
}

static std::string flood_problem(const Reader &reader, int status, bool stamped, long long printed,
                                 std::size_t expected, long long hwm_kb)
{
    // The exit status comes first because a reader that died early also prints too little, and the
    // byte count would hide the cause.
    if (status != 0)
        return std::string(reader.name) + " exited with status " + std::to_string(status);
    if (!stamped)
        return "no start stamp from exec_stamp";
    if (static_cast<std::size_t>(printed) != expected)
        return std::string(reader.name) + " printed " + std::to_string(printed) + " bytes, not " +
               std::to_string(expected);
    if (hwm_kb <= 0)
        return "no VmHWM for the reader";
    return "";
}

FloodResult run_flood(const Options &opt, const Reader &reader, const Flood &flood)
{
    FloodResult result;
    bool ttycmd = strcmp(reader.name, "ttycmd") == 0;
    simdevice::PtyDevice dev;
    // The line mode is set before the device starts and before anything is sent, so the first
    // bytes already meet it.
    initport(dev.slave());
    dev.start();
    std::string path = opt.work + "/out";
    // Truncating matters: bytes left by an earlier run would count as this reader's output.
    int out = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        result.problem =
            std::string("cannot open ") + (out < 0 ? path : "/dev/null") + ": " + strerror(errno);
        for (int opened : {out, in})
            if (opened >= 0)
                close(opened);
        return result;
    }
    int stamp_fd = -1;
    pid_t pid = spawn_stamped(opt.stamp, reader.argv, dev.slave_path(), in, out, &stamp_fd);
    close(in);

    // The head goes alone, and the tail waits until the head's output is complete. The reader is
    // then still alive with the flood behind it, which is when its peak memory can be read; once
    // it has exited, /proc no longer shows VmHWM.
    dev.send(flood.head);
    std::size_t want = bytes_printed(ttycmd, flood.head.size(), flood.head_reads);
    wait_for_size(out, want, 300);
    result.hwm_kb = status_kb(pid, "VmHWM");
    dev.send(flood.tail);

    Usage usage;
    int status = wait_with_usage(pid, 300, &usage);
    Stamp stamp;
    // The stamp can be read after the exit, since a pipe keeps its bytes when the writer is gone.
    bool stamped = read_stamp(stamp_fd, &stamp);
    struct stat info = {};
    fstat(out, &info);
    close(out);

    // Each empty line in the tail costs ttycmd two bytes, the newline and the one it adds, and its
    // closing report follows. With 9999 of them that is 19998 bytes plus the report. cat prints
    // the 9999 newlines but not the 0x04, which the terminal consumes.
    std::size_t total = want + (ttycmd ? (2 * flood.tail_reads) + strlen(simdevice::kCountReport)
                                       : flood.tail.size() - 1);
    result.problem = flood_problem(reader, status, stamped, info.st_size, total, result.hwm_kb);
    // An exec keeps the process and its CPU time, so the usage includes what was spent before the
    // reader began; the stamp holds that share.
    result.user_ns = static_cast<double>(usage.user - stamp.user);
    result.cpu_ns = result.user_ns + static_cast<double>(usage.sys - stamp.sys);
    return result;
}

// Runs the reader under a tool (strace, perf) that writes its summary to a file, and floods
// it; false (with the problem) when the run did not end as it should.
static bool run_under(const Options &opt, const std::vector<std::string> &tool,
                      const Reader &reader, const Flood &flood, std::string *problem)
{
    simdevice::PtyDevice dev;
    initport(dev.slave());
    dev.start();
    int out = open((opt.work + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    sandbox::PortRun run;
    run.argv = tool;
    run.argv.insert(run.argv.end(), reader.argv.begin(), reader.argv.end());
    run.port = dev.slave_path();
    run.in = in;
    run.out = out;
    pid_t pid = sandbox::spawn_with_port(run);
    close(in);
    close(out);
    // Head and tail go together, as nothing is sampled while the reader runs under the tool.
    dev.send(flood.head + flood.tail);
    int status = sandbox::wait_exit(pid, 600);
    if (status == 0)
        return true;
    *problem = tool[0] + " of " + reader.name + " exited with status " + std::to_string(status);
    return false;
}

std::map<std::string, long long> run_strace(const Options &opt, const Reader &reader,
                                            const Flood &flood, std::string *problem)
{
    std::string summary = opt.work + "/summary";
    // Writing the summary to its own file with -o keeps it apart from the reader's output.
    if (!run_under(opt, {opt.strace, "-f", "-c", "-o", summary}, reader, flood, problem))
        return {};
    std::map<std::string, long long> calls = strace_calls(sandbox::read_file(summary));
    // strace ends its table with the total row, so its absence means that no complete summary was
    // written.
    if (calls.count("total") == 0)
        *problem = "no strace summary in " + summary;
    return calls;
}

Instructions run_counted(const Options &opt, const Reader &reader, const Flood &flood,
                         std::string *problem)
{
    std::string summary = opt.work + "/summary";
    // Cachegrind fills only the user count. The perf branch asks for user and kernel instructions
    // as separate events, in comma-separated rows that perf_instructions can split.
    if (opt.counter == "cachegrind") {
        if (!run_under(opt,
                       {opt.valgrind, "-q", "--tool=cachegrind", "--cache-sim=no",
                        "--cachegrind-out-file=" + summary},
                       reader, flood, problem))
            return {};
        return cachegrind_instructions(sandbox::read_file(summary));
    }
    if (!run_under(
            opt,
            {opt.perf, "stat", "-x", ",", "-e", "instructions:u,instructions:k", "-o", summary},
            reader, flood, problem))
        return {};
    return perf_instructions(sandbox::read_file(summary));
}

// Spins on the master (a read there does not wait) until the first byte; 0 if none came.
static long long first_byte_at(int master, long long start, double seconds)
{
    char bytes[256];
    // Polling without sleeping keeps a wake-up delay out of the measured time. The yield lets the
    // reader run when both share a core.
    while (seconds_since(start) < seconds) {
        if (read(master, bytes, sizeof bytes) > 0)
            return now_ns();
        sched_yield();
    }
    return 0;
}

// ttycmd's countdown ends its run: 9999 empty lines, as fast as the pty takes them.
static void send_end_of_run(int master, long long start, double seconds)
{
    std::string rest(simdevice::kEndOfRun, '\n');
    std::size_t sent = 0;
    while (sent < rest.size() && seconds_since(start) < seconds) {
        // Waits up to 100 ms for room in the pty, then tries anyway, so the deadline is checked
        // again even if the reader has stopped reading.
        struct pollfd port = {master, POLLOUT, 0};
        poll(&port, 1, 100);
        // A write may take only part of the text; sent marks where the next one resumes.
        ssize_t put = write(master, rest.data() + sent, rest.size() - sent);
        if (put > 0)
            sent += static_cast<std::size_t>(put);
    }
}

StartResult run_startup(const Options &opt, const std::vector<std::string> &argv, bool ttycmd)
{
    StartResult result;
    simdevice::PtyDevice dev; // not started: the benchmark reads the master itself
    int master = dev.master();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int stamp_fd = -1;
    pid_t pid = spawn_stamped(opt.stamp, argv, dev.slave_path(), null, null, &stamp_fd);
    close(null);
    // This clock reading only limits the waiting. The result counts from the stamp's clock at the
    // exec, so the time needed to set up the port is left out.
    long long start = now_ns();
    long long first = first_byte_at(master, start, 30);
    // Only ttycmd is sent the countdown; the other programs have to end by themselves. The 60
    // seconds count from the same start as the wait for the first byte.
    if (ttycmd && first != 0)
        send_end_of_run(master, start, 60);
    int status = sandbox::wait_exit(pid, 60);
    Stamp stamp;
    bool stamped = read_stamp(stamp_fd, &stamp);
    // Taken after the exit, so it shows the mode the program left behind.
    result.settings = dev.line_settings();
    if (first == 0)
        result.problem = "no command byte reached the master";
    else if (status != 0)
        result.problem = argv[0] + " exited with status " + std::to_string(status);
    else if (!stamped)
        result.problem = "no start stamp from exec_stamp";
    // Means something only when problem is empty: without a first byte or a stamp, one side of the
    // subtraction is 0.
    result.ns = static_cast<double>(first - stamp.clock);
    return result;
}

double run_idle(const Options &opt, const Reader &reader, std::string *problem)
{
    simdevice::PtyDevice dev;
    initport(dev.slave());
    dev.start();
    sandbox::PortRun run;
    run.argv = reader.argv;
    run.port = dev.slave_path();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    run.in = null;
    run.out = null;
    pid_t pid = sandbox::spawn_with_port(run);
    close(null);
    long long start = now_ns();
    // The kernel keeps 15 characters of a command name, so a longer one would never compare equal.
    std::string comm = base_name(reader.argv[0]).substr(0, 15);
    // Checking the name as well as the state keeps a child that sleeps before its exec, still
    // under another name, from passing for the reader.
    while (!sleeping_as(pid, comm) && seconds_since(start) < 30)
        sleep_ms(1);
    sleep_ms(50);
    long long before = process_cpu_ns(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.idle_seconds));
    long long after = process_cpu_ns(pid);
    // A flood of no lines still has the full tail, 9999 newlines and 0x04, which ends either
    // reader. It goes out after the second sample, so handling it is not counted as idle time.
    dev.send(make_flood(0, 0, false).tail);
    int status = sandbox::wait_exit(pid, 60);
    if (status != 0 || before < 0 || after < 0)
        *problem = std::string(reader.name) + " idle run: status " + std::to_string(status);
    return static_cast<double>(after - before);
}

} // namespace bench
