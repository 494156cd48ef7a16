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
//   CPU time        user + sys of the reaped process, less what it used before the reader's
//                   exec (exec_stamp reports that), per received line; stdout goes to a file.
//   peak memory     VmHWM of the reader, read from /proc while it waits for the last lines.
//   start-up        from the reader's exec to the first command byte at the master, against
//                   the shell recipe `stty -F /dev/ttyUSB1 ... && printf 'CMD\n' >/dev/ttyUSB1`,
//                   and against open_write, a program that does nothing but open and write:
//                   the floor that exec and the loader set on the machine.
//   idle            CPU time (schedstat) the reader uses over some seconds of a silent device.
//
// Progress goes to standard error, the table to standard output. Exit 0 when every run ended
// as it should (right status, every line printed) and every figure asked for was measured; 1
// when a run went wrong; 77 when a figure could not be measured here (strace missing, no
// instruction counts from perf: named after the table) or no private mount namespace can be
// made here (the reason is printed).
//
// The parts: options.h (what a run measures), clocks.h, probes.h (the exec stamp, /proc),
// summaries.h (strace's and perf's summaries), runs.h (one measured run of a reader),
// pairs.h (paired figures), figures.h (the figures); here the options and the table.
#include "device.h"
#include "figures.h"
#include "files.h"
#include "options.h"
#include "port_namespace.h"
#include "probes.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Figure;
using bench::integer;
using bench::Options;
using bench::Row;

void shrink_for_smoke(Options &opt)
{
    opt.lines = 300;
    opt.crlf_lines = 300;
    opt.pairs = 1;
    opt.strace_small = 100;
    opt.strace_large = 300;
    opt.startup_pairs = 1;
    opt.idle_seconds = 0.2;
}

bool parse(int argc, char *argv[], Options &opt)
{
    for (int k = 1; k < argc; k++) {
        std::string arg = argv[k];
        auto value = [&]() -> const char * { return k + 1 < argc ? argv[++k] : ""; };
        if (arg == "--smoke") {
            shrink_for_smoke(opt);
        } else if (arg == "--lines") {
            opt.lines = integer(value());
        } else if (arg == "--crlf-lines") {
            opt.crlf_lines = std::min(integer(value()), simdevice::kEndOfRun - 1LL);
        } else if (arg == "--pairs") {
            opt.pairs = static_cast<int>(std::max(1LL, integer(value())));
        } else if (arg == "--startup-pairs") {
            opt.startup_pairs = static_cast<int>(std::max(1LL, integer(value())));
        } else if (arg == "--idle-seconds") {
            opt.idle_seconds = bench::real(value());
        } else if (arg == "--ttycmd") {
            opt.ttycmd = value();
        } else if (arg == "--cat") {
            opt.cat = value();
        } else if (arg == "--strace") {
            opt.strace = value();
        } else if (arg == "--perf") {
            opt.perf = value();
        } else if (arg == "--only") {
            opt.only = value();
        } else {
            fprintf(stderr,
                    "usage: ttycmd_bench [--smoke] [--lines N] [--crlf-lines N] [--pairs N]\n"
                    "                    [--startup-pairs N] [--idle-seconds S] [--ttycmd PATH]"
                    " [--cat PATH]\n"
                    "                    [--strace PATH] [--perf PATH]\n"
                    "                    [--only syscalls|instructions|cpu|startup|idle]\n");
            return false;
        }
    }
    return true;
}

// The figure's name, and what the cat column holds when that is not cat.
std::string label(const Row &row)
{
    if (row.baseline_name == "cat")
        return row.figure;
    return row.figure + " (cat column: " + row.baseline_name + ")";
}

void print_table(const std::vector<Figure> &figures)
{
    struct utsname machine {};
    uname(&machine);
    printf("machine: %ld cores, %s, Linux %s\n\n", sysconf(_SC_NPROCESSORS_ONLN),
           bench::first_line_of("/proc/cpuinfo", "model name").c_str(), machine.release);
    printf("| figure | ttycmd | cat | ttycmd / cat (median) | spread | target | met |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (const Figure &figure : figures)
        for (const Row &row : figure.rows)
            printf("| %s | %s | %s | %s | %s | %s | %s |\n", label(row).c_str(), row.ttycmd.c_str(),
                   row.baseline.c_str(), row.ratio.c_str(), row.spread.c_str(), row.target.c_str(),
                   row.met.c_str());
}

void print_wire(const Options &opt, double ttycmd_us_per_line)
{
    // 38400 baud, 10 bits a character with start and stop bit: 3840 bytes a second.
    double wire_lines = 3840.0 / (opt.width + 1);
    printf("\nthe wire: 38400 baud = 3840 bytes/s = %.0f lines of %d characters a second; at that "
           "rate ttycmd uses %.4f%% of one core (%.2f us a line)\n",
           wire_lines, opt.width, wire_lines * ttycmd_us_per_line / 1e4, ttycmd_us_per_line);
}

// 1 when a run went wrong, else 77 when a figure could not be measured here, else 0.
int outcome(const std::vector<Figure> &figures)
{
    std::size_t problems = 0, skipped = 0;
    for (const Figure &figure : figures) {
        problems += figure.problems.size();
        if (figure.skipped.empty())
            continue;
        printf("%snot measured here: %s\n", skipped++ == 0 ? "\n" : "", figure.skipped.c_str());
    }
    if (problems > 0) {
        printf("\n%zu run(s) went wrong; the figures above are not to be trusted\n", problems);
        return 1;
    }
    return skipped > 0 ? 77 : 0;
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
    simdevice::ScratchDir work("ttycmd-bench");
    if (!work.made()) {
        perror("mkdtemp");
        return 1;
    }
    opt.work = work.path();
    setvbuf(stderr, nullptr, _IOLBF, 0);

    double ttycmd_us_per_line = 0;
    std::vector<Figure> figures;
    if (opt.runs("syscalls"))
        figures.push_back(bench::syscalls_figure(opt));
    if (opt.runs("instructions"))
        figures.push_back(bench::instructions_figure(opt));
    if (opt.runs("cpu"))
        figures.push_back(bench::cpu_figure(opt, &ttycmd_us_per_line));
    if (opt.runs("startup"))
        figures.push_back(bench::startup_figure(opt));
    if (opt.runs("idle"))
        figures.push_back(bench::idle_figure(opt));

    print_table(figures);
    if (opt.runs("cpu"))
        print_wire(opt, ttycmd_us_per_line);
    return outcome(figures);
}
