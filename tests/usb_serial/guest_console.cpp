/*
 * Turns the guest's console text into results by scenario. read_reports splits the text into
 * lines, asks parse_marker about each, and files what it finds under the scenario open at that
 * point. Sections are stored as printed and decoded only when a caller asks, through
 * decode_base64. Nothing is kept between calls; a caller reading a stream holds the unfinished
 * line itself, in the string it gives take_lines.
 */
#include "guest_console.h"

#include <regex>

namespace guest_console {

namespace {

const char kMarker[] = "@@ ";
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A missing key and an empty value look the same to the caller.
std::string found_or_empty(const std::map<std::string, std::string> &map, const std::string &key)
{
    auto found = map.find(key);
    return found == map.end() ? "" : found->second;
}

// Every line of a finished text, the last one too when it has no newline.
std::vector<std::string> lines_of(std::string text)
{
    // take_lines leaves an unterminated tail behind, so the last line would be lost without this
    // newline.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return take_lines(text);
}

} // namespace

std::optional<Marker> parse_marker(const std::string &line)
{
    std::size_t at = line.find(kMarker);
    if (at == std::string::npos)
        return std::nullopt;
    // sizeof counts the array's closing NUL, hence the - 1.
    std::string body = line.substr(at + sizeof kMarker - 1);
    std::size_t space = body.find(' ');
    Marker marker;
    // Without a space the count is npos, which takes the whole body as the key.
    marker.key = body.substr(0, space);
    marker.has_value = space != std::string::npos;
    if (marker.has_value)
        marker.value = body.substr(space + 1);
    // A kernel message that landed on the marker's line after its value ("@@ closed_cs 1180[
    // 53.727093] cp210x ttyUSB1: ..."): the value ends where its time stamp begins. A value may
    // start with one of its own (a line of dmesg).
    static const std::regex kernel_stamp(R"(\[ *[0-9]+\.[0-9]+\] )");
    std::smatch stamp;
    // Searching from the second character spares a stamp at the very start; "1180[   53.727093]
    // cp210x" is cut at index 4, leaving "1180".
    if (marker.value.size() > 1 &&
        std::regex_search(marker.value.cbegin() + 1, marker.value.cend(), stamp, kernel_stamp))
        marker.value.erase(static_cast<std::size_t>(stamp[0].first - marker.value.cbegin()));
    return marker;
}

bool is_encoded(const std::string &line)
{
    return !line.empty() && line.find_first_not_of(kAlphabet + "=") == std::string::npos;
}

std::string decode_base64(const std::string &lines)
{
    std::string bytes;
    unsigned bits = 0;
    int held = 0;
    for (const std::string &line : lines_of(lines)) {
        if (!is_encoded(line))
            continue;
        // Bits carry over from line to line, and those short of a byte at the end are dropped:
        // "QUI=" gives 16, 20, 8, so "AB" with two bits left.
        for (char c : line.substr(0, line.find('='))) {
            bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
            held += 6;
            if (held >= 8) {
                held -= 8;
                bytes += static_cast<char>((bits >> held) & 0xff);
            }
        }
    }
    return bytes;
}

std::vector<std::string> take_lines(std::string &pending)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // An unfinished line stays in pending, to be completed by the caller's next bytes.
    pending.erase(0, start);
    return lines;
}

std::string Report::value(const std::string &key) const
{
    return found_or_empty(values, key);
}

std::string Report::section(const std::string &key) const
{
    return found_or_empty(sections, key);
}

std::map<std::string, Report> read_reports(const std::string &console)
{
    std::map<std::string, Report> reports;
    std::string scenario, section;
    for (const std::string &line : lines_of(console)) {
        std::optional<Marker> marker = parse_marker(line);
        if (!marker) {
            if (!section.empty())
                reports[scenario].sections[section] += line + "\n";
            continue;
        }
        // Any marker closes the open section, whatever its key.
        section.clear();
        if (marker->key == "begin") {
            scenario = marker->value;
            // Creates the report even if nothing follows, with ended still false.
            reports[scenario];
        } else if (marker->key == "end") {
            reports[marker->value].ended = true;
            scenario.clear();
        } else if (!marker->has_value) {
            section = marker->key;
        } else {
            // A repeated key keeps its last value, whereas a repeated section is appended to.
            reports[scenario].values[marker->key] = marker->value;
        }
    }
    return reports;
}

} // namespace guest_console
