// One run of a reader on a fresh simulated port, for each way the benchmark measures it. Every
// run gets its own PtyDevice whose slave is bound at /dev/ttyUSB1 in a private mount namespace.
//
//   Reader                         ttycmd (no commands: it only reads), or cat on the port.
//   readers(opt)                   the two, ttycmd first.
//   minimal_reader(opt)            min_read: one read and one write a line, nothing else.
//   Flood, make_flood(n, w, crlf)  what the device sends: n lines of w characters ended by LF
//                                  or CR LF, then what ends both readers' runs.
//   bytes_printed(ttycmd, b, r)    the bytes a reader writes to its stdout for b bytes that it
//                                  read as r lines.
//   run_flood(opt, reader, flood)  floods the reader on a port in ttycmd's line mode: its CPU
//                                  time from its exec to its exit and its peak memory.
//   run_strace(opt, reader, flood, &problem)
//                                  the same flood under strace -c -f: the calls by name, and
//                                  "total"; empty, with the problem, when that run went wrong.
//   run_counted(opt, reader, flood, &problem)
//                                  the same flood under perf stat (or cachegrind, as
//                                  opt.counter says): the instructions it ran.
//   run_startup(opt, argv, ttycmd) from the exec of argv (ttycmd, the shell recipe, open_write)
//                                  to the first byte it sends, and the line mode it leaves.
//   run_idle(opt, reader, &problem)
//                                  the CPU time the reader uses over opt.idle_seconds of a
//                                  silent device.
#pragma once

#include "options.h"
#include "summaries.h"

#include <termios.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Reader {
    const char *name;
    std::vector<std::string> argv;
};

std::vector<Reader> readers(const Options &opt);
Reader minimal_reader(const Options &opt);

// `head_reads` and `tail_reads` count the lines (canonical reads) in each part, a CR counting
// as a line end.
struct Flood {
    std::string head;
    std::string tail;
    std::size_t head_reads = 0;
    std::size_t tail_reads = 0;
    std::size_t reads() const { return head_reads + tail_reads; }
};

Flood make_flood(long long count, int width, bool crlf);
std::size_t bytes_printed(bool ttycmd, std::size_t bytes, std::size_t reads);

struct FloodResult {
    std::string problem; // "" when the run ended as it should
    double cpu_ns = 0;   // user + sys, from the reader's exec to its exit
    double user_ns = 0;
    long long hwm_kb = -1; // VmHWM while it waited for the last lines
};

FloodResult run_flood(const Options &opt, const Reader &reader, const Flood &flood);

std::map<std::string, long long> run_strace(const Options &opt, const Reader &reader,
                                            const Flood &flood, std::string *problem);
Instructions run_counted(const Options &opt, const Reader &reader, const Flood &flood,
                         std::string *problem);

struct StartResult {
    std::string problem; // "" when the run ended as it should
    double ns = 0;
    struct termios settings = {};
};

StartResult run_startup(const Options &opt, const std::vector<std::string> &argv, bool ttycmd);

double run_idle(const Options &opt, const Reader &reader, std::string *problem);

} // namespace bench
