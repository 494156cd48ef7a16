// What the guest runner leaves in its run directory, and the clock its notes are stamped with.
//
//   elapsed()                   seconds since the runner started.
//   open_host_log(run_dir)      makes run_dir (and its parents) and starts run_dir/host.log.
//   note(text)                  one line "[  1.23 s] text" on standard output and in host.log.
// The run's files are written with sandbox/files.h (save_file).
#pragma once

#include <string>

double elapsed();
bool open_host_log(const std::string &run_dir);
void note(const std::string &text);
