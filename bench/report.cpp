/*
 * Turns the figures of one run into a Markdown text and an exit status. begin has to be called
 * before the measurements and report after them, because report reads the closing load average and
 * the elapsed time at the moment it is called, against the opening values kept in Setting. The
 * sections are built as separate strings and joined in report; the last two come back empty,
 * heading included, when they have nothing to say. outcome and left_out both go by the figures'
 * problems and skipped fields, so the status and the text agree.
 */
#include "report.h"

#include "clocks.h"
#include "files.h"
#include "probes.h"
#include "summaries.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

namespace {

// 38400 baud, 10 bits a character with its start and stop bit.
constexpr double kWireBytesPerSecond = 3840.0;

// snprintf into a string, for the report's lines of text and figures; checked as printf is.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));

// NOLINTNEXTLINE(cert-dcl50-cpp): a printf-style wrapper, its format checked by the attribute.
std::string printed(const char *format, ...)
{
    // Text beyond 1023 characters is cut; vsnprintf still ends it with a zero.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The first line a program prints on standard output, "" when it prints none or cannot run.
std::string first_output_line(std::vector<std::string> args)
{
    // The pointers lead into the strings of args, which is a copy of the caller's and is not
    // changed again before the exec.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    // execvp takes char *const argv[]: the words' own, writable data().
    // cppcheck-suppress constVariableReference
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        // Standard error is thrown away, so a complaint from git outside a checkout does not land
        // among the benchmark's own output.
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(ends[1], STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit, unlike exit, does not flush the stdio buffers
        // copied from the parent, which would print their contents twice.
        _exit(127);
    }
    // The parent's write end must go before the loop, or read would wait for an end of file that
    // cannot come.
    close(ends[1]);
    std::string text;
    char bytes[256];
    ssize_t got = 0;
    // Reads to the end although one line is wanted: a program with more to say would otherwise be
    // killed by SIGPIPE or block on a full pipe. After a failed fork the loop is skipped.
    while (pid > 0 && (got = read(ends[0], bytes, sizeof bytes)) > 0)
        text.append(bytes, static_cast<std::size_t>(got));
    close(ends[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    // Without a newline find gives npos and the whole text is returned.
    return text.substr(0, text.find('\n'));
}

std::string load_average()
{
    std::vector<std::string> words = words_of(sandbox::read_file("/proc/loadavg"), ' ');
    if (words.size() < 3)
        return "unknown";
    return words[0] + " " + words[1] + " " + words[2];
}

std::string commit_of(const std::string &source)
{
    // Git's exit status is not looked at; empty output stands for failure.
    std::string commit = first_output_line({"git", "-C", source, "rev-parse", "--short", "HEAD"});
    if (commit.empty())
        return "unknown (not a git checkout)";
    // The porcelain format prints a line for each changed file and nothing for an unchanged tree,
    // so one line is enough to tell.
    bool changed =
        !first_output_line({"git", "-C", source, "status", "--porcelain", "--untracked-files=no"})
             .empty();
    return commit + (changed ? ", with uncommitted changes to tracked files"
                             : ", no uncommitted changes to tracked files");
}

// The figure's name, and what the cat column holds when that is not cat.
std::string label(const Row &row)
{
    if (row.baseline_name == "cat")
        return row.figure;
    return row.figure + " (cat column: " + row.baseline_name + ")";
}

std::string setting_lines(const Options &opt, const Setting &setting)
{
    struct utsname machine = {};
    uname(&machine);
    std::string end_load = load_average();
    // strtod stops at the first space, so only the one-minute average is compared: "0.40 0.30
    // 0.20" at the start and "1.20 0.60 0.30" at the end give 0.40 and 1.20, and the second
    // reaches the limit of 1.
    double start_load = strtod(setting.load.c_str(), nullptr);
    double last_load = strtod(end_load.c_str(), nullptr);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const char *shared = start_load >= 1.0 || last_load >= 1.0
                             ? ": other work ran beside the benchmark"
                             : ": the machine was otherwise idle";
    return printed("- started: %s, took %.0f s\n", setting.date.c_str(),
                   seconds_since(setting.start_ns)) +
           printed("- machine: %ld cores, %s, Linux %s\n", cores,
                   first_line_of("/proc/cpuinfo", "model name").c_str(), machine.release) +
           printed("- commit: %s\n", setting.commit.c_str()) +
           printed("- load average (1, 5, 15 minutes): %s at the start, %s at the end%s\n",
                   setting.load.c_str(), end_load.c_str(), shared) +
           printed("- arguments: `%s`\n", opt.command.empty() ? "(none)" : opt.command.c_str());
}

std::string table(const std::vector<Figure> &figures)
{
    // The order of the columns here must match the order in which the loop joins the fields. A
    // figure without rows adds nothing to the table.
    std::string text = "| figure | ttycmd | cat | ttycmd / cat (median) | spread | target | met |\n"
                       "|---|---|---|---|---|---|---|\n";
    for (const Figure &figure : figures)
        for (const Row &row : figure.rows)
            text += "| " + label(row) + " | " + row.ttycmd + " | " + row.baseline + " | " +
                    row.ratio + " | " + row.spread + " | " + row.target + " | " + row.met + " |\n";
    return text;
}

std::string derived_lines(const Options &opt, const Derived &derived)
{
    std::string text;
    // The default of -1 marks a figure that did not run; the test also keeps zero out of the
    // division below.
    if (derived.us_per_line > 0) {
        // The added 1 is the line feed. At width 79 the wire carries 3840 / 80 = 48 lines a
        // second; at 5 us a line that is 240 us of each second, and 48 * 5 / 1e4 gives 0.024
        // percent. The limit is 1e6 / 5 = 200000 lines a second.
        double wire_lines = kWireBytesPerSecond / (opt.width + 1);
        text +=
            printed("- The wire: at 38400 baud it carries %.0f bytes a second, %.0f lines of %d "
                    "characters. At %.2f us a line ttycmd uses %.4f%% of one core to keep up, "
                    "and would keep up with %.0f lines a second.\n",
                    kWireBytesPerSecond, wire_lines, opt.width, derived.us_per_line,
                    wire_lines * derived.us_per_line / 1e4, 1e6 / derived.us_per_line);
    }
    // Microseconds times bytes a second over 1e6: 2000 us come to 7.68 characters.
    if (derived.startup_us > 0)
        text += printed("- Start-up: %.0f us, the time the wire takes to carry %.1f characters.\n",
                        derived.startup_us, derived.startup_us * kWireBytesPerSecond / 1e6);
    return text.empty() ? "" : "\n## What follows from them\n\n" + text;
}

std::string left_out(const std::vector<Figure> &figures)
{
    std::string text;
    std::size_t problems = 0;
    for (const Figure &figure : figures) {
        // Problems are only counted here, while the reason for each skipped figure is quoted.
        problems += figure.problems.size();
        if (!figure.skipped.empty())
            text += "- not measured here: " + figure.skipped + "\n";
    }
    if (problems > 0)
        text +=
            printed("- %zu run(s) went wrong; the figures above are not to be trusted\n", problems);
    return text.empty() ? "" : "\n## Not measured, or gone wrong\n\n" + text;
}

} // namespace

Setting begin(const Options &opt)
{
    Setting setting;
    time_t now = time(nullptr);
    struct tm utc = {};
    gmtime_r(&now, &utc);
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &utc);
    setting.date = date;
    setting.load = load_average();
    setting.commit = commit_of(opt.source);
    // Taken last, so the time git needs in commit_of does not count towards the duration reported.
    setting.start_ns = now_ns();
    return setting;
}

std::string report(const Options &opt, const Setting &setting, const std::vector<Figure> &figures,
                   const Derived &derived)
{
    return "# Benchmark figures\n\n"
           "Written by `bench/run --record` from one run; bench/README.md says how each figure\n"
           "is measured. Every number here is that run's: run it again rather than edit them.\n\n" +
           setting_lines(opt, setting) + "\n" + table(figures) + derived_lines(opt, derived) +
           left_out(figures);
}

int outcome(const std::vector<Figure> &figures)
{
    std::size_t problems = 0, skipped = 0;
    for (const Figure &figure : figures) {
        problems += figure.problems.size();
        if (!figure.skipped.empty())
            skipped++;
    }
    // A problem outranks a skip: one failed run and two skipped figures give 1.
    if (problems > 0)
        return 1;
    return skipped > 0 ? 77 : 0;
}

bool record(const std::string &path, const std::string &text)
{
    // Opening with "w" empties the file at once, so earlier figures are gone even if the write
    // then fails.
    FILE *file = fopen(path.c_str(), "w");
    bool written = file != nullptr && fputs(text.c_str(), file) >= 0;
    // Buffered text may reach the file only at the close, so a full disk can show up here after
    // fputs has succeeded.
    if (file != nullptr && fclose(file) != 0)
        written = false;
    if (!written)
        fprintf(stderr, "ttycmd_bench: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return written;
}

} // namespace bench
