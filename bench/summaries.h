// The summaries strace and perf write at the end of a run, read back.
//
//   words_of(line, separator)      the line split at the separator: at runs of white space for
//                                  ' ' (empty words dropped), at each one for any other.
//   strace_calls(summary)          `strace -c` rows: the calls by system call name, and
//                                  "total"; empty when there is no such row.
//   perf_instructions(summary)     `perf stat -x ,` rows for instructions:u and instructions:k.
//   cachegrind_instructions(file)  the user space count of cachegrind's out file (no kernel's).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

std::vector<std::string> words_of(const std::string &line, char separator);

std::map<std::string, long long> strace_calls(const std::string &summary);

// Instructions run in user space and in the kernel; -1 where perf gave no count.
struct Instructions {
    double user = -1;
    double kernel = -1;
};

Instructions perf_instructions(const std::string &summary);
Instructions cachegrind_instructions(const std::string &summary);

} // namespace bench
