// The report of one run: what the driver prints on standard output and, with --record, also
// writes to the figures file. It holds that run's figures and nothing else: when and where it
// ran (date, machine, commit, the load average around it), the table, the numbers that follow
// from the table, and what was not measured or went wrong.
//
//   Setting begin(opt)             the date, the load average and the commit as the run starts.
//   report(opt, setting, figures, derived)
//                                  the whole report, in Markdown.
//   outcome(figures)               the exit status: 1 when a run went wrong, else 77 when a
//                                  figure could not be measured here, else 0.
//   record(path, text)             writes the report there; false (with the reason on standard
//                                  error) when it cannot.
#pragma once

#include "figures.h"
#include "options.h"

#include <string>
#include <vector>

namespace bench {

struct Setting {
    std::string date;       // UTC
    std::string load;       // /proc/loadavg's three averages
    std::string commit;     // the source tree's, and whether files differ from it
    long long start_ns = 0; // the monotonic clock
};

// ttycmd's medians that the report reads further: -1 where that figure did not run.
struct Derived {
    double us_per_line = -1; // CPU time per line of the LF flood
    double startup_us = -1;  // exec to the first command byte
};

Setting begin(const Options &opt);
std::string report(const Options &opt, const Setting &setting, const std::vector<Figure> &figures,
                   const Derived &derived);
int outcome(const std::vector<Figure> &figures);
bool record(const std::string &path, const std::string &text);

} // namespace bench
