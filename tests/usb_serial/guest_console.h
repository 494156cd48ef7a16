// The guest's console protocol, as guest_init.sh prints it and both the guest runner (which
// acts on the markers while the guest runs) and the checks (which read the results afterwards)
// read it; this is its one description. Every marker line starts "@@ ":
//   @@ begin NAME / @@ end NAME   one scenario's results between them; the wire bytes the host
//                                 saw until "end" belong to it
//   @@ KEY VALUE                  one result (status, gone_after_cs, ...)
//   @@ KEY                        a section: the lines up to the next marker: stdout and stderr
//                                 in base64, stty output as it is; where the device plays in
//                                 the guest (cdc_acm), its wire too (wire, in base64)
//   orders to the host, acted on by session.cpp:
//   @@ unplug                     unplug the adapter at ttyUSB1 now
//   @@ unplug_after BYTES         ... once that many bytes of this scenario reached it
//   @@ plug                       plug it in again (same port, same device)
//   @@ poweroff                   every scenario has run
// A marker may follow text printed without a newline (the firmware's, the kernel's), and a
// kernel message may follow a marker's value on its line (parse_marker cuts it off).
//
//   parse_marker(line)     the marker in a console line, if it holds one.
//   is_encoded(line)       true for a line of base64, as the guest prints a section of output.
//   decode_base64(lines)   the bytes of a section; lines that are not base64 (a kernel message
//                          that landed amid them) are left out.
//   take_lines(pending)    the complete lines at the start of a byte stream (taken out of it),
//                          their CRs removed: for the console and for QMP.
//   Report                 one scenario's results: values, sections, and whether it ended.
//   read_reports(console)  a whole console's reports by scenario; "" holds the values printed
//                          outside any scenario.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace guest_console {

struct Marker {
    std::string key;
    std::string value;
    bool has_value = false; // "@@ KEY VALUE" rather than "@@ KEY"
};

std::optional<Marker> parse_marker(const std::string &line);
bool is_encoded(const std::string &line);
std::string decode_base64(const std::string &lines);
std::vector<std::string> take_lines(std::string &pending);

struct Report {
    bool ended = false;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> sections;

    std::string value(const std::string &key) const;
    std::string section(const std::string &key) const;
    std::string out() const { return decode_base64(section("stdout")); }
    std::string err() const { return decode_base64(section("stderr")); }
};

std::map<std::string, Report> read_reports(const std::string &console);

} // namespace guest_console
