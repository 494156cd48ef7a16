// What a benchmark run measures and with what: the programs, the flood sizes, the number of
// pairs, and where the report is recorded. The defaults are the full run; the command line
// (command_line.h, whose table is also --help) changes them.
#pragma once

#include <string>

namespace bench {

struct Options {
    std::string ttycmd = TTYCMD_BINARY;
    std::string stamp = EXEC_STAMP;
    std::string floor = OPEN_WRITE;
    std::string minimal = MIN_READ; // the minimal canonical reader of the instruction figure
    std::string cat = "/bin/cat";
    std::string shell = "/bin/sh";
    std::string strace = "/usr/bin/strace";
    std::string perf = "/usr/bin/perf";
    std::string valgrind = "/usr/bin/valgrind";
    std::string counter = "perf"; // what counts instructions: perf, or cachegrind (user space)
    long long lines = 200000;     // LF flood
    long long crlf_lines = 9998; // CR LF flood: each CR counts down ttycmd's run, 9999 would end it
    int width = 64;
    int pairs = 5;
    long long strace_small = 1000;
    long long strace_large = 21000;
    int startup_pairs = 21;
    double idle_seconds = 3.0;
    std::string only;    // one figure alone: syscalls, instructions, cpu, startup, idle
    std::string work;    // a fresh directory for the readers' output
    bool record = false; // also write the report to `figures`
    std::string figures = TTYCMD_FIGURES; // bench/FIGURES.md in the source tree
    std::string source = TTYCMD_SOURCE;   // the source tree, whose commit the report names
    std::string command;                  // the run's arguments, as given
    bool runs(const char *figure) const { return only.empty() || only == figure; }
};

} // namespace bench
