// ttycmd_bench: ttycmd against cat reading the same pty line, side by side in one run.
// bench/README.md says what each figure measures and how; the options are the table in
// command_line.cpp (--help prints it).
//
// The parts: options.h (what a run measures), command_line.h (the options), clocks.h,
// probes.h (the exec stamp, /proc), summaries.h (strace's and perf's summaries), runs.h (one
// measured run of a reader), pairs.h (paired figures), figures.h (the figures), report.h
// (the report and the figures file); here the order of the figures.
#include "command_line.h"
#include "figures.h"
#include "files.h"
#include "options.h"
#include "port_namespace.h"
#include "report.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    bench::Options opt;
    switch (bench::parse_command_line(argc, argv, opt)) {
    case bench::Parsed::kRun:
        break;
    case bench::Parsed::kHelp:
        return 0;
    case bench::Parsed::kUsage:
        return 2;
    }
    std::string why = sandbox::namespace_problem();
    if (!why.empty()) {
        fprintf(stderr, "ttycmd_bench: skipped: %s\n", why.c_str());
        return 77;
    }
    sandbox::ScratchDir work("ttycmd-bench");
    if (!work.made()) {
        perror("mkdtemp");
        return 1;
    }
    opt.work = work.path();
    setvbuf(stderr, nullptr, _IOLBF, 0);

    bench::Setting setting = bench::begin(opt);
    bench::Derived derived;
    std::vector<bench::Figure> figures;
    if (opt.runs("syscalls"))
        figures.push_back(bench::syscalls_figure(opt));
    if (opt.runs("instructions"))
        figures.push_back(bench::instructions_figure(opt));
    if (opt.runs("cpu"))
        figures.push_back(bench::cpu_figure(opt, &derived.us_per_line));
    if (opt.runs("startup"))
        figures.push_back(bench::startup_figure(opt, &derived.startup_us));
    if (opt.runs("idle"))
        figures.push_back(bench::idle_figure(opt));

    std::string text = bench::report(opt, setting, figures, derived);
    fputs(text.c_str(), stdout);
    int status = bench::outcome(figures);
    if (opt.record) {
        // A run that went wrong leaves the last good figures in place.
        if (status == 1)
            fprintf(stderr, "ttycmd_bench: a run went wrong, %s is left as it was\n",
                    opt.figures.c_str());
        else if (!bench::record(opt.figures, text))
            return 1;
        else
            fprintf(stderr, "ttycmd_bench: the report is in %s\n", opt.figures.c_str());
    }
    return status;
}
