// The figures of the table, one function each: it makes the runs the figure needs, shows their
// progress on standard error, and returns the figure's rows.
//
//   syscalls_figure(opt)        system calls per received line, and at start-up and exit:
//                               strace -c -f on two floods of different sizes.
//   instructions_figure(opt)    instructions per received line, user space and kernel: perf
//                               stat the same way, where the machine has hardware counters.
//   cpu_figure(opt, &us)        CPU time per received line for an LF and a CR LF flood, and
//                               the peak memory; `us` gets ttycmd's median per LF line in us.
//   startup_figure(opt, &us)    from the exec to the first command byte, against the shell
//                               recipe and against open_write; `us` gets ttycmd's median.
//   idle_figure(opt)            CPU time over opt.idle_seconds of a silent device.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace bench {

// One line of the table. The cat column holds `baseline`, the figure of what `baseline_name`
// names: cat itself, or the run that stands in for it in this row.
struct Row {
    std::string figure;
    std::string baseline_name;
    std::string ttycmd, baseline, ratio, spread, target, met;
};

struct Figure {
    std::vector<Row> rows;
    std::vector<std::string> problems; // the runs that did not end as they should
    std::string skipped;               // what could not be measured here, and why; "" if none
    void note(const std::string &problem);
};

Figure syscalls_figure(const Options &opt);
Figure instructions_figure(const Options &opt);
Figure cpu_figure(const Options &opt, double *ttycmd_us_per_line);
Figure startup_figure(const Options &opt, double *ttycmd_us);
Figure idle_figure(const Options &opt);

} // namespace bench
