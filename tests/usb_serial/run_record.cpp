/*
 * Each note is stamped from a steady clock, which changes of the system time do not disturb, and
 * is flushed to both outputs at once.
 */
#include "run_record.h"

#include "files.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point started = Clock::now();
std::ofstream host_log;

} // namespace

double elapsed()
{
    return std::chrono::duration<double>(Clock::now() - started).count();
}

bool open_host_log(const std::string &run_dir)
{
    sandbox::make_folders(run_dir);
    host_log.open(run_dir + "/host.log", std::ios::trunc);
    return static_cast<bool>(host_log);
}

void note(const std::string &text)
{
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%6.2f s] ", elapsed());
    printf("%s%s\n", stamp, text.c_str());
    fflush(stdout);
    // Until open_host_log has opened the file, only standard output gets the note.
    host_log << stamp << text << '\n' << std::flush;
}
