/*
 * Runs the readers over prepared floods or start-ups, collects the measurements, and turns them
 * into table rows of finished text. System calls and instructions per line come from the
 * difference between a small and a large flood, which cancels the fixed cost of starting and
 * exiting; CPU time is divided by the reads of one flood. Results are stored by reader, ttycmd at
 * index 0 and cat or the recipe at 1, whatever order they ran in. Problems of single runs gather
 * in the Figure beside its rows, while a missing tool or missing counts mark it as skipped.
 */
#include "figures.h"

#include "pairs.h"
#include "probes.h"
#include "runs.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace bench {

// An empty string means that nothing went wrong, so callers can pass on every run's result without
// testing it first.
void Figure::note(const std::string &problem)
{
    if (problem.empty())
        return;
    fprintf(stderr, "  problem: %s\n", problem.c_str());
    problems.push_back(problem);
}

// Which reader runs k-th (0 or 1) in a pair: ttycmd (0) and cat (1) take turns going first.
static std::size_t in_turn(int pair, int k)
{
    // Pair 0 runs 0 then 1, pair 1 runs 1 then 0, so an advantage of going first or second does
    // not always fall to the same reader. The result is also the index under which the run is
    // stored.
    return static_cast<std::size_t>((pair + k) % 2);
}

// A row of medians in us, with the median ratio and its spread.
static Row us_row(const char *figure, const char *baseline_name, const Pairs &pairs, int digits,
                  const char *target, const char *met)
{
    // The samples are in ns, hence the division by 1e3. The ratio is the median of the per-pair
    // ratios, so it can differ from the quotient of the two medians printed beside it.
    return {figure,
            baseline_name,
            fixed(median(pairs.ttycmd) / 1e3, digits, "us"),
            fixed(median(pairs.baseline) / 1e3, digits, "us"),
            pairs.ratio(),
            pairs.spread(),
            target,
            met};
}

// System calls of one reader per received line (the two floods' difference in calls over their
// difference in lines), and once, for start-up and exit.
struct CallCost {
    double per_line = 0;
    double once = 0;
};

// Solves for a fixed and a per-line cost from two totals. With 2050 calls for 1000 reads and 42050
// for 21000, per_line is 40000 / 20000 = 2 and once is 2050 - 1000 * 2 = 50.
static CallCost call_cost(const Options &opt, const Reader &reader, const Flood &small,
                          const Flood &large, Figure *figure)
{
    std::string problem;
    auto a = run_strace(opt, reader, small, &problem);
    auto b = run_strace(opt, reader, large, &problem);
    figure->note(problem);
    CallCost cost;
    // Counted in reads, not in lines asked for. The floods must differ in size, or this divisor is
    // 0.
    double lines = static_cast<double>(large.reads() - small.reads());
    cost.per_line = static_cast<double>(b["total"] - a["total"]) / lines;
    cost.once =
        static_cast<double>(a["total"]) - cost.per_line * static_cast<double>(small.reads());
    std::string breakdown;
    // Keeps the progress line to calls that recur with the input: in a flood of 21000 lines, one
    // call a line passes the threshold, while a call made a few dozen times at start-up does not.
    // The total is left out because it is printed on its own.
    for (const auto &[name, count] : b)
        if (name != "total" && count >= 1000)
            breakdown += " " + name + "=" + std::to_string(count);
    fprintf(stderr, "  %-6s %lld calls for %zu lines, %lld for %zu:%s\n", reader.name, a["total"],
            small.reads(), b["total"], large.reads(), breakdown.c_str());
    return cost;
}

// A figure whose tool is missing is skipped, and says so.
static bool tool_missing(const std::string &tool, const char *what, Figure *figure)
{
    // Tests the path as given, without a search through PATH, so the option has to name the file
    // itself. A file that exists but may not be executed counts as missing too.
    if (access(tool.c_str(), X_OK) == 0)
        return false;
    fprintf(stderr, "%s: skipped, %s is not installed\n", what, tool.c_str());
    figure->skipped = std::string(what) + ": " + tool + " is not installed";
    return true;
}

Figure syscalls_figure(const Options &opt)
{
    Figure figure;
    if (tool_missing(opt.strace, "system calls", &figure)) {
        // The row is still added, with dashes for its values, so the table keeps its place for
        // this target.
        figure.rows.push_back({"system calls per received line", "cat", "-", "-", "-", "-",
                               "<= cat's", "strace missing"});
        return figure;
    }
    fprintf(stderr, "system calls: strace -c -f, floods of %lld and %lld lines\n", opt.strace_small,
            opt.strace_large);
    Flood small = make_flood(opt.strace_small, opt.width, false);
    Flood large = make_flood(opt.strace_large, opt.width, false);
    // The order matters to everything below: index 0 is ttycmd and index 1 is cat.
    std::vector<Reader> both = readers(opt);
    CallCost tty = call_cost(opt, both[0], small, large, &figure);
    CallCost cat = call_cost(opt, both[1], small, large, &figure);
    // Each side is a single count, so the ratio is a plain quotient, with 0 in its place when
    // cat's cost is not above 0. The verdict compares the unrounded values: 2.0001 against 2.0000
    // prints as 2.000 on both sides and still gives NO.
    figure.rows.push_back({"system calls per received line", "cat", fixed(tty.per_line, 3),
                           fixed(cat.per_line, 3),
                           fixed(cat.per_line > 0 ? tty.per_line / cat.per_line : 0, 2), "exact",
                           "<= cat's", tty.per_line <= cat.per_line ? "yes" : "NO"});
    figure.rows.push_back({"system calls at start-up and exit", "cat", fixed(tty.once, 0),
                           fixed(cat.once, 0), fixed(cat.once > 0 ? tty.once / cat.once : 0, 2),
                           "exact", "-", "-"});
    return figure;
}

// True when the counter gave what it counts (perf: user space and kernel; cachegrind: user
// space alone); else `why` says what went wrong, if it does not already.
static bool counted(const Options &opt, const Instructions &counts, std::string *why)
{
    // An earlier message is kept, as it is closer to the cause than the general one below.
    if (!why->empty())
        return false;
    bool user_only = opt.counter == "cachegrind";
    // A negative count means that none was obtained; 0 is accepted as a real count.
    if (counts.user >= 0 && (user_only || counts.kernel >= 0))
        return true;
    *why = user_only ? "no count in cachegrind's out file"
                     : "no instruction counts from perf (no hardware counters here: `perf stat "
                       "-e instructions:u true` counts nothing); --counter cachegrind counts "
                       "user space without them";
    return false;
}

// Instructions of one reader per received line, user and kernel, from a small and a large
// flood; false, with why, when the counter gave no counts.
static bool instructions_per_line(const Options &opt, const Reader &reader, const Flood &small,
                                  const Flood &large, double *user, double *kernel,
                                  std::string *why)
{
    // The small flood goes first, and a failure there saves the run of the large one. On failure
    // neither output is written.
    Instructions a = run_counted(opt, reader, small, why);
    if (!counted(opt, a, why))
        return false;
    Instructions b = run_counted(opt, reader, large, why);
    if (!counted(opt, b, why))
        return false;
    // With 400000 user instructions for 1000 reads and 60100000 for 200000, the result is 59700000
    // / 199000 = 300 a line, and start-up has dropped out. Under cachegrind the kernel counts have
    // not been checked, so the caller must not report that difference.
    double lines = static_cast<double>(large.reads() - small.reads());
    *user = (b.user - a.user) / lines;
    *kernel = (b.kernel - a.kernel) / lines;
    return true;
}

// The counter the figure runs with; "" (with the figure skipped) when it cannot run here.
static const char *counter_of(const Options &opt, Figure *figure)
{
    // A missing tool marks the figure as skipped, but an unknown counter name is noted as a
    // problem. Both return "", on which the caller gives up.
    if (opt.counter == "cachegrind")
        return tool_missing(opt.valgrind, "instructions", figure) ? "" : "cachegrind";
    if (opt.counter != "perf") {
        figure->note("unknown --counter " + opt.counter + " (perf or cachegrind)");
        return "";
    }
    return tool_missing(opt.perf, "instructions", figure) ? "" : "perf";
}

// User space counts are exact; the kernel's move by a few per cent from run to run (interrupts).
// Each round runs ttycmd, cat and min_read, who goes first rotating; ttycmd's user space count
// is read against cat's (the target) and against min_read's (the floor).
Figure instructions_figure(const Options &opt)
{
    Figure figure;
    std::string counter = counter_of(opt, &figure);
    if (counter.empty())
        return figure;
    // Three rounds are enough for each of the three readers to go first once; --pairs can lower
    // the number but not raise it.
    int rounds = std::min(opt.pairs, 3);
    fprintf(stderr, "instructions: %s, floods of %lld and %lld lines, %d rounds\n", counter.c_str(),
            opt.strace_small, opt.lines, rounds);
    Flood small = make_flood(opt.strace_small, opt.width, false);
    // Sized by --lines and not by strace_large, so it must differ from strace_small for the
    // per-line division to work.
    Flood large = make_flood(opt.lines, opt.width, false);
    std::vector<Reader> three = readers(opt);
    three.push_back(minimal_reader(opt));
    // The first side of each holds ttycmd's counts. The baseline is cat's, except in `floor`,
    // where it is min_read's.
    Pairs user, floor, kernel, total;
    std::string why;
    for (int round = 0; round < rounds; round++) {
        double u[3] = {0, 0, 0}, k[3] = {0, 0, 0};
        // A reason left in `why` ends the loop, so the return value of the call below need not be
        // looked at.
        for (int n = 0; n < 3 && why.empty(); n++) {
            // Round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0; storing by r keeps the columns in
            // place.
            std::size_t r = static_cast<std::size_t>((round + n) % 3);
            instructions_per_line(opt, three[r], small, large, &u[r], &k[r], &why);
        }
        // Leaves before the adds, so a round that was cut short puts no zeros into the medians.
        if (!why.empty())
            break;
        fprintf(stderr, "  round %d: user ttycmd %.0f cat %.0f min_read %.0f", round + 1, u[0],
                u[1], u[2]);
        if (counter == "perf")
            fprintf(stderr, "; kernel ttycmd %.0f cat %.0f", k[0], k[1]);
        fprintf(stderr, "\n");
        user.add(u[0], u[1]);
        floor.add(u[0], u[2]);
        kernel.add(k[0], k[1]);
        total.add(u[0] + k[0], u[1] + k[1]);
    }
    // One failed round discards the whole figure, including rounds that had finished.
    if (!why.empty()) {
        fprintf(stderr, "  skipped: %s\n", why.c_str());
        figure.skipped = "instructions: " + why;
        return figure;
    }
    std::string by = " (" + counter + ")";
    figure.rows.push_back({"instructions per received line, user space" + by, "cat",
                           fixed(median(user.ttycmd), 0), fixed(median(user.baseline), 0),
                           user.ratio(), user.spread(), "<= 0.75",
                           user.within(0.75) ? "yes" : "NO"});
    figure.rows.push_back({"instructions per received line, user space" + by,
                           "min_read, one read and one write", fixed(median(floor.ttycmd), 0),
                           fixed(median(floor.baseline), 0), floor.ratio(), floor.spread(), "-",
                           "-"});
    // Cachegrind sees user space alone, so the kernel rows and the sum that includes the kernel
    // are left out.
    if (counter != "perf")
        return figure;
    const char *names[2] = {"instructions per received line, kernel (perf)",
                            "instructions per received line, both (perf)"};
    const Pairs *counts[2] = {&kernel, &total};
    for (int f = 0; f < 2; f++)
        figure.rows.push_back({names[f], "cat", fixed(median(counts[f]->ttycmd), 0),
                               fixed(median(counts[f]->baseline), 0), counts[f]->ratio(),
                               counts[f]->spread(), "-", "-"});
    return figure;
}

// The floods of the CPU time figure: LF-ended lines, or CR LF-ended ones (two reads a line).
enum class LineEnd : std::uint8_t { lf, crlf };

struct FloodKind {
    // Decides both how the flood is built and whether its runs supply the memory figure.
    LineEnd end;
    const char *label;
    long long lines;
};

// CPU time per read of one kind of flood, ttycmd's and cat's in alternate runs; the LF flood
// also gives their peak memory, into `memory`.
static Pairs cpu_pairs(const Options &opt, const FloodKind &kind, Pairs *memory, Figure *figure)
{
    // The number of reads can exceed the number of lines: at two reads a line, 9998 CR LF lines
    // make 19996 reads, and CPU time is divided by the latter.
    Flood flood = make_flood(kind.lines, opt.width, kind.end == LineEnd::crlf);
    fprintf(stderr, "CPU time: %lld %s-ended lines of %d characters (%zu reads), %d pairs\n",
            kind.lines, kind.label, opt.width, flood.reads(), opt.pairs);
    std::vector<Reader> both = readers(opt);
    double reads = static_cast<double>(flood.reads());
    Pairs cpu;
    for (int pair = 0; pair < opt.pairs; pair++) {
        // Indexed by reader, not by turn, so the pair is added the right way round after both
        // runs.
        FloodResult results[2];
        for (int k = 0; k < 2; k++) {
            std::size_t r = in_turn(pair, k);
            results[r] = run_flood(opt, both[r], flood);
            figure->note(results[r].problem);
        }
        cpu.add(results[0].cpu_ns / reads, results[1].cpu_ns / reads);
        // The caller passes the same `memory` for both floods; taking only the LF runs keeps it at
        // one sample per pair.
        if (kind.end == LineEnd::lf)
            memory->add(static_cast<double>(results[0].hwm_kb),
                        static_cast<double>(results[1].hwm_kb));
        fprintf(stderr,
                "  pair %d: ttycmd %.1f ms (user %.1f), cat %.1f ms (user %.1f), "
                "VmHWM %lld / %lld kB\n",
                pair + 1, results[0].cpu_ns / 1e6, results[0].user_ns / 1e6,
                results[1].cpu_ns / 1e6, results[1].user_ns / 1e6, results[0].hwm_kb,
                results[1].hwm_kb);
    }
    return cpu;
}

Figure cpu_figure(const Options &opt, double *ttycmd_us_per_line)
{
    Figure figure;
    // The LF entry has to be present, since it alone fills `memory` and sets *ttycmd_us_per_line.
    const FloodKind kinds[2] = {{LineEnd::lf, "LF", opt.lines},
                                {LineEnd::crlf, "CR LF", opt.crlf_lines}};
    Pairs memory;
    for (const FloodKind &kind : kinds) {
        Pairs cpu = cpu_pairs(opt, kind, &memory, &figure);
        std::string name = std::string("CPU time per received line, ") + kind.label + " flood";
        if (kind.end == LineEnd::lf)
            *ttycmd_us_per_line = median(cpu.ttycmd) / 1e3;
        else
            name += " (2 reads a line)";
        figure.rows.push_back(
            us_row(name.c_str(), "cat", cpu, 2, "<= 1.0", cpu.within(1.0) ? "yes" : "NO"));
    }
    // Has to follow the loop, which is what fills `memory`.
    figure.rows.push_back({"peak resident memory (VmHWM)", "cat",
                           fixed(median(memory.ttycmd), 0, "kB"),
                           fixed(median(memory.baseline), 0, "kB"), memory.ratio(), memory.spread(),
                           "<= cat's", memory.within(1.0) ? "yes" : "NO"});
    return figure;
}

// The shell recipe that puts the port in ttycmd's line mode and sends the command.
static const char *const kRecipe =
    "stty -F /dev/ttyUSB1 38400 cs8 -parenb -cstopb clocal cread ignbrk -brkint ignpar "
    "-parmrk -inpck -istrip -inlcr -igncr icrnl ixon ixoff ixany -imaxbel -iutf8 -opost "
    "-onlcr icanon -echo -echoe -echok -echonl -isig -iexten -echoctl -echoke eof ^D intr "
    "^A min 0 && printf 'CMD\\n' >/dev/ttyUSB1";

static bool same_mode(const struct termios &a, const struct termios &b)
{
    // Only the four flag words are compared. The control characters, which the recipe sets as
    // well, play no part in the answer.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

// One round of start-ups, who goes first rotating: ttycmd, the recipe, open_write.
static void start_round(const Options &opt, int round, StartResult results[3], Figure *figure)
{
    // This order fixes the meaning of the results: 0 is ttycmd, 1 the shell recipe, 2 open_write.
    const std::vector<std::string> programs[3] = {
        built_program({opt.ttycmd, "CMD"}), {opt.shell, "-c", kRecipe}, built_program({opt.floor})};
    for (int k = 0; k < 3; k++) {
        // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so each program
        // goes first in one round out of three.
        int r = (round + k) % 3;
        results[r] = run_startup(opt, programs[r], r == 0);
        figure->note(results[r].problem);
    }
}

Figure startup_figure(const Options &opt, double *ttycmd_us)
{
    Figure figure;
    fprintf(stderr, "start-up: exec to the first command byte, %d pairs, against\n  sh -c \"%s\"\n",
            opt.startup_pairs, kRecipe);
    // `floor` holds open_write's times in its ttycmd side, with the recipe as baseline. For ttycmd
    // at 600 us, the recipe at 9000 and open_write at 500, the ratios are 0.07 for `startup`, 0.06
    // for `floor` and 1.20 for `over_floor`.
    Pairs startup, floor, over_floor;
    bool same = true;
    for (int round = 0; round < opt.startup_pairs; round++) {
        StartResult results[3];
        start_round(opt, round, results, &figure);
        const struct termios &a = results[0].settings, &b = results[1].settings;
        // Reads `same` before this round updates it, so only the first round that differs is
        // printed.
        if (same && !same_mode(a, b))
            fprintf(stderr,
                    "  note: the recipe's mode differs: iflag %o/%o oflag %o/%o "
                    "cflag %o/%o lflag %o/%o\n",
                    a.c_iflag, b.c_iflag, a.c_oflag, b.c_oflag, a.c_cflag, b.c_cflag, a.c_lflag,
                    b.c_lflag);
        // Once false it stays false, so the closing line claims equal modes only if they were
        // equal in every round.
        same = same && same_mode(a, b);
        startup.add(results[0].ns, results[1].ns);
        floor.add(results[2].ns, results[1].ns);
        over_floor.add(results[0].ns, results[2].ns);
    }
    fprintf(stderr, "  ttycmd %.0f us, recipe %.0f us, open_write %.0f us (medians)%s\n",
            median(startup.ttycmd) / 1e3, median(startup.baseline) / 1e3,
            median(floor.ttycmd) / 1e3,
            same ? "; ttycmd and the recipe leave the same line mode" : "");
    *ttycmd_us = median(startup.ttycmd) / 1e3;
    // Met when the median ratio is at most 0.1, that is, when ttycmd starts in a tenth of the
    // recipe's time.
    figure.rows.push_back(us_row("start-up to the first command byte", "the shell recipe", startup,
                                 0, "<= 0.1", startup.within(0.1) ? "yes" : "NO"));
    figure.rows.push_back(us_row("start-up floor: open_write, only open + write",
                                 "the shell recipe", floor, 0, "-", "-"));
    figure.rows.push_back(
        us_row("start-up of ttycmd against that floor", "open_write", over_floor, 0, "-", "-"));
    return figure;
}

// Each reader runs once, so there is no ratio or spread to show. Only ttycmd's time decides the
// verdict; cat's is there for comparison.
Figure idle_figure(const Options &opt)
{
    Figure figure;
    fprintf(stderr, "idle: CPU time over %.1f s of a silent device\n", opt.idle_seconds);
    std::vector<Reader> both = readers(opt);
    double idle[2];
    for (std::size_t r = 0; r < 2; r++) {
        std::string problem;
        idle[r] = run_idle(opt, both[r], &problem);
        figure.note(problem);
    }
    // The target is exactly 0 and is tested before rounding: 400 ns prints as "0 us" and still
    // gives NO.
    figure.rows.push_back(
        {"CPU time over " + fixed(opt.idle_seconds, 1, "s") + " of a silent device", "cat",
         fixed(idle[0] / 1e3, 0, "us"), fixed(idle[1] / 1e3, 0, "us"), "-", "-", "0",
         idle[0] == 0 ? "yes" : "NO"});
    return figure;
}

} // namespace bench
