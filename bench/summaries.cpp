#include "summaries.h"

#include "probes.h"

#include <cctype>
#include <sstream>

namespace bench {

std::vector<std::string> words_of(const std::string &line, char separator)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line + separator) {
        bool split =
            separator == ' ' ? isspace(static_cast<unsigned char>(c)) != 0 : c == separator;
        if (!split) {
            word += c;
        } else if (!word.empty() || separator != ' ') {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

std::map<std::string, long long> strace_calls(const std::string &summary)
{
    // Rows: % time, seconds, usecs/call, calls, [errors], name; the last row is "total".
    std::map<std::string, long long> calls;
    std::istringstream text(summary);
    std::string line;
    while (std::getline(text, line)) {
        std::vector<std::string> words = words_of(line, ' ');
        if (words.size() >= 5 && isdigit(static_cast<unsigned char>(words[0][0])))
            calls[words.back()] = integer(words[3].c_str());
    }
    return calls;
}

Instructions perf_instructions(const std::string &summary)
{
    // CSV rows: value, unit, event, ...; the value is "<not supported>" where the machine has
    // no counter for the event.
    Instructions counts;
    std::istringstream text(summary);
    std::string line;
    while (std::getline(text, line)) {
        std::vector<std::string> fields = words_of(line, ',');
        if (fields.size() < 3 || !isdigit(static_cast<unsigned char>(fields[0][0])))
            continue;
        if (fields[2].compare(0, 14, "instructions:u") == 0)
            counts.user = real(fields[0].c_str());
        if (fields[2].compare(0, 14, "instructions:k") == 0)
            counts.kernel = real(fields[0].c_str());
    }
    return counts;
}

Instructions cachegrind_instructions(const std::string &summary)
{
    // The out file's "summary: N" line: the instructions run in user space (Ir), exactly, as
    // valgrind runs each one itself; the kernel's are not seen.
    Instructions counts;
    std::istringstream text(summary);
    std::string line;
    while (std::getline(text, line))
        if (line.compare(0, 9, "summary: ") == 0)
            counts.user = real(line.c_str() + 9);
    return counts;
}

} // namespace bench
