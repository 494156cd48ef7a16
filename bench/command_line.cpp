/*
 * Walks the arguments once from left to right, looks each name up in a static table, and lets the
 * matching entry write into Options. The help text is printed from the same table, so adding an
 * option takes one new entry there. Entries take effect as they are met: a later option overrides
 * an earlier one, and whatever was set before an error stays set in `opt`.
 */
#include "command_line.h"

#include "device.h"
#include "pairs.h"
#include "probes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

namespace {

// Overwrites sizes whatever they were set to before: "--pairs 9 --smoke" ends with 1 pair,
// "--smoke --pairs 9" with 9.
void shrink_for_smoke(Options &opt)
{
    opt.lines = 300;
    opt.crlf_lines = 300;
    opt.pairs = 1;
    // The small flood has to stay below both strace_large and lines, because per-line costs are
    // divided by the difference in size.
    opt.strace_small = 100;
    opt.strace_large = 300;
    opt.startup_pairs = 1;
    opt.idle_seconds = 0.2;
}

// Turns 0 or -5 into 1, so that the measuring loops run at least once and their medians have a
// value to work on.
int at_least_one(const char *text)
{
    return static_cast<int>(std::max(1LL, integer(text)));
}

// One option: its name, the placeholder of its value (nullptr when it takes none), and what it
// does. An option whose value is kept as it is names its field in `text`; any other sets the
// options with `set` (`value` is "" for an option without one). --help shows the default of
// `text`, or what `shown` reads off a default Options (nullptr: no default to show).
struct Option {
    const char *name;
    const char *value;
    const char *help;
    // Looked at first by both the parser and the help: when it is set, `set` and `shown` are not
    // consulted. When it is nullptr, `set` must not be, since the parser calls it without a check.
    std::string Options::*text;
    void (*set)(Options &opt, const char *value);
    std::string (*shown)(const Options &opt);
};

std::string number(long long n)
{
    return std::to_string(n);
}

const Option kOptions[] = {
    {"--only", "FIGURE", "one figure alone: syscalls, instructions, cpu, startup, idle",
     &Options::only, nullptr, nullptr},
    {"--pairs", "N", "pairs of CPU time runs, ttycmd's and cat's", nullptr,
     [](Options &opt, const char *v) { opt.pairs = at_least_one(v); },
     [](const Options &opt) { return number(opt.pairs); }},
    {"--startup-pairs", "N", "rounds of start-ups: ttycmd, the shell recipe, open_write", nullptr,
     [](Options &opt, const char *v) { opt.startup_pairs = at_least_one(v); },
     [](const Options &opt) { return number(opt.startup_pairs); }},
    {"--lines", "N", "lines of the LF flood (and of perf's larger flood)", nullptr,
     [](Options &opt, const char *v) { opt.lines = integer(v); },
     [](const Options &opt) { return number(opt.lines); }},
    {"--crlf-lines", "N", "lines of the CR LF flood, fewer than ttycmd's countdown", nullptr,
     [](Options &opt, const char *v) {
         // A larger value is lowered without a message, to one below kEndOfRun.
         opt.crlf_lines = std::min(integer(v), simdevice::kEndOfRun - 1LL);
     },
     [](const Options &opt) { return number(opt.crlf_lines); }},
    {"--idle-seconds", "S", "seconds of a silent device in the idle figure", nullptr,
     [](Options &opt, const char *v) { opt.idle_seconds = real(v); },
     [](const Options &opt) { return fixed(opt.idle_seconds, 1); }},
    {"--smoke", nullptr, "tiny sizes for every figure, one pair: the bench-smoke tests", nullptr,
     [](Options &opt, const char *) { shrink_for_smoke(opt); }, nullptr},
    {"--record", nullptr, "also write the report to the figures file (below)", nullptr,
     [](Options &opt, const char *) { opt.record = true; }, nullptr},
    {"--figures", "PATH", "the figures file --record writes", &Options::figures, nullptr, nullptr},
    {"--ttycmd", "PATH", "the ttycmd to measure", &Options::ttycmd, nullptr, nullptr},
    {"--cat", "PATH", "the cat to measure it against", &Options::cat, nullptr, nullptr},
    {"--strace", "PATH", "strace, for the system call figure", &Options::strace, nullptr, nullptr},
    {"--perf", "PATH", "perf, for the instruction figure", &Options::perf, nullptr, nullptr},
    {"--counter", "TOOL",
     "what counts instructions: perf, or cachegrind where perf has no counters (user space only)",
     &Options::counter, nullptr, nullptr},
    {"--valgrind", "PATH", "valgrind, for --counter cachegrind", &Options::valgrind, nullptr,
     nullptr},
};

const char kUsage[] = "usage: ttycmd_bench [OPTION...]   (--help lists them)\n";

void print_help()
{
    printf("usage: ttycmd_bench [OPTION...]\n"
           "ttycmd against cat reading the same pty line; bench/README.md says how each figure\n"
           "is measured. The table goes to standard output, each run's progress to standard\n"
           "error. Options, taken in order:\n");
    // Built afresh rather than taken from the options parsed so far, so "--pairs 9 --help" still
    // shows a default of 5.
    const Options defaults;
    for (const Option &option : kOptions) {
        std::string name = option.name;
        if (option.value != nullptr)
            name += std::string(" ") + option.value;
        std::string shown = option.text    ? defaults.*option.text
                            : option.shown ? option.shown(defaults)
                                           : "";
        // Both stay empty when there is no default text, so --only, whose default is "", gets no
        // empty brackets.
        const char *around[2] = {"", ""};
        if (!shown.empty())
            around[0] = " (default ", around[1] = ")";
        printf("  %-19s %s%s%s%s\n", name.c_str(), option.help, around[0], shown.c_str(),
               around[1]);
    }
    printf("  %-19s %s\n", "--help", "this text");
    printf("Exit status: 0 when every run ended as it should and every figure asked for was\n"
           "measured; 1 when a run went wrong (the figures are not to be trusted); 2 for a\n"
           "wrong command line; 77 when a figure could not be measured here (no strace, no\n"
           "instruction counts from perf, no private mount namespace): named after the table.\n");
}

// Names must match in full; abbreviations are not found. --help is not in the table, which is why
// the parser tests for it before calling this.
const Option *find(const char *name)
{
    for (const Option &option : kOptions)
        if (strcmp(option.name, name) == 0)
            return &option;
    return nullptr;
}

} // namespace

Parsed parse_command_line(int argc, char *argv[], Options &opt)
{
    for (int k = 1; k < argc; k++) {
        // Recorded before the lookup, so the text includes an argument that is then rejected.
        opt.command += std::string(k > 1 ? " " : "") + argv[k];
        if (strcmp(argv[k], "--help") == 0) {
            print_help();
            return Parsed::kHelp;
        }
        const Option *option = find(argv[k]);
        // The nullptr test has to come first, as it guards the read of option->value. The message
        // below tells the two errors apart by the same pointer: a known option can only have got
        // here for want of its value.
        if (option == nullptr || (option->value != nullptr && k + 1 >= argc)) {
            fprintf(stderr, "ttycmd_bench: %s %s\n%s", option ? "no value for" : "unknown option",
                    argv[k], kUsage);
            return Parsed::kUsage;
        }
        const char *value = "";
        if (option->value != nullptr) {
            // The next argument is taken as the value whatever it looks like, and the increment
            // keeps the loop from reading it as an option.
            value = argv[++k];
            opt.command += std::string(" ") + value;
        }
        if (option->text != nullptr)
            opt.*option->text = value;
        else
            option->set(opt, value);
    }
    return Parsed::kRun;
}

} // namespace bench
