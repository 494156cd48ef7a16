// ttycmd on a real ttyUSB port: the verdicts on what the emulated machine recorded.
//
// usb_serial_guest boots the guest (guest_init.sh), whose /dev/ttyUSB1 is an emulated FTDI
// adapter driven by the kernel's usbserial and ftdi_sio, plays the device on the adapter's
// socket and records the guest's console and the wire bytes in USB_SERIAL_RUNS/<guest>. These
// tests read that record: what ttycmd printed and returned in the guest, and what reached the
// device.
#include "fixtures/transcript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string decode_base64(const std::string &lines)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int held = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        // A kernel message that landed amid the encoded lines is not part of them.
        if (line.find_first_not_of(alphabet + "=") != std::string::npos)
            continue;
        for (char c : line) {
            std::size_t value = alphabet.find(c);
            if (value == std::string::npos)
                break;
            bits = (bits << 6) | static_cast<unsigned>(value);
            held += 6;
            if (held >= 8) {
                held -= 8;
                bytes += static_cast<char>((bits >> held) & 0xff);
            }
        }
    }
    return bytes;
}

// What the guest printed about one scenario, between "@@ begin NAME" and "@@ end NAME".
struct Report {
    bool ended = false;
    std::map<std::string, std::string> values;   // "@@ KEY VALUE"
    std::map<std::string, std::string> sections; // "@@ KEY" and the lines after it
    std::string out() const { return decode_base64(section("stdout")); }
    std::string err() const { return decode_base64(section("stderr")); }
    std::string value(const std::string &key) const
    {
        auto found = values.find(key);
        return found == values.end() ? "" : found->second;
    }
    std::string section(const std::string &key) const
    {
        auto found = sections.find(key);
        return found == sections.end() ? "" : found->second;
    }
};

// The reports of one boot by scenario; "" holds the values printed outside any scenario.
std::map<std::string, Report> read_reports(const std::string &console)
{
    std::map<std::string, Report> reports;
    std::string scenario, section;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A marker may follow text that was printed without a newline (firmware, kernel).
        std::size_t marker = line.find("@@ ");
        if (marker == std::string::npos) {
            if (!section.empty())
                reports[scenario].sections[section] += line + "\n";
            continue;
        }
        std::string body = line.substr(marker + 3);
        std::size_t space = body.find(' ');
        std::string key = body.substr(0, space);
        std::string value = space == std::string::npos ? "" : body.substr(space + 1);
        section.clear();
        if (key == "begin") {
            scenario = value;
            reports[scenario];
        } else if (key == "end") {
            reports[value].ended = true;
            scenario.clear();
        } else if (space == std::string::npos) {
            section = key;
        } else {
            reports[scenario].values[key] = value;
        }
    }
    return reports;
}

std::string run_dir(const std::string &guest)
{
    return std::string(USB_SERIAL_RUNS) + "/" + guest;
}

// Skips when the machine could not be provisioned here; the reason comes from provisioning.
#define SKIP_WITHOUT_MACHINE()                                                                     \
    do {                                                                                           \
        std::string reason = read_file(std::string(USB_SERIAL_CACHE) + "/skip-reason");            \
        if (!reason.empty())                                                                       \
            GTEST_SKIP() << reason;                                                                \
    } while (0)

// The scenario's report from the guest's console; fails the test when the guest never got to
// report it.
Report report_of(const std::string &guest, const std::string &scenario)
{
    std::string console = read_file(run_dir(guest) + "/console.log");
    EXPECT_FALSE(console.empty()) << "no console from the '" << guest << "' guest in "
                                  << run_dir(guest) << " (see usb_serial.boot_" << guest << ")";
    std::map<std::string, Report> reports = read_reports(console);
    std::string kernel = reports[""].value("kernel");
    if (!kernel.empty())
        std::cout << "guest kernel: " << kernel << "\n";
    Report report = reports[scenario];
    EXPECT_TRUE(report.ended) << "the '" << guest << "' guest did not finish the " << scenario
                              << " scenario; see " << run_dir(guest) << "/console.log";
    for (const auto &[key, value] : report.values)
        if (key == "note")
            ADD_FAILURE() << "the guest noted: " << value;
    return report;
}

std::string wire_of(const std::string &guest, const std::string &scenario)
{
    return read_file(run_dir(guest) + "/wire-" + scenario + ".bin");
}

std::string repeated(const std::string &text, std::size_t times)
{
    std::string all;
    for (std::size_t n = 0; n < times; n++)
        all += text;
    return all;
}

using fixtures::empty_reads;
using fixtures::kCountEnd;
using fixtures::printed;
using fixtures::sent;

// Runs whose every byte is known: what ttycmd printed on each stream, its exit status, and what
// reached the device.
struct ExactRun {
    const char *scenario;
    const char *guest;
    int status;
    std::string out;
    std::string err;
    std::string wire;
};

void PrintTo(const ExactRun &run, std::ostream *out)
{
    *out << run.scenario << " on the '" << run.guest << "' guest";
}

class UsbSerialRun : public testing::TestWithParam<ExactRun> {};

TEST_P(UsbSerialRun, PrintsReturnsAndSendsExactly)
{
    SKIP_WITHOUT_MACHINE();
    const ExactRun &run = GetParam();
    Report report = report_of(run.guest, run.scenario);
    EXPECT_EQ(report.value("status"), std::to_string(run.status));
    // The guest shows at most 256 KiB of each stream, and says how long it was.
    EXPECT_EQ(report.value("stdout_bytes"), std::to_string(run.out.size()));
    EXPECT_EQ(report.value("stderr_bytes"), std::to_string(run.err.size()));
    EXPECT_TEXT(report.out(), run.out);
    EXPECT_TEXT(report.err(), run.err);
    EXPECT_TEXT(wire_of(run.guest, run.scenario), run.wire);
    if (!report.value("gone_after_cs").empty())
        std::cout << "ttycmd ended " << std::stod(report.value("gone_after_cs")) / 100
                  << " s after the guest asked for the unplug\n";
}

INSTANTIATE_TEST_SUITE_P(
    Guest, UsbSerialRun,
    testing::Values(
        // Two commands; the device answers the first with a CR LF line and the second with
        // "bye" and the 9999 empty lines. The CRs of both replies read as empty lines too, so
        // 9997 of the device's empty lines end the countdown.
        ExactRun{"exchange", "two", 0,
                 sent("ECHO over USB") + sent("BYE") + printed({"over USB\n"}) + empty_reads(1) +
                     printed({"bye\n"}) + empty_reads(9998) + kCountEnd,
                 "", "ECHO over USB\nBYE\n"},
        // The run after the port was set to 9600 7E2 (its settings are checked below).
        ExactRun{"settings", "two", 0,
                 sent("BYE") + printed({"bye\n"}) + empty_reads(9999) + kCountEnd, "", "BYE\n"},
        // The adapter unplugged while ttycmd waits for more than the reply to ID.
        ExactRun{"unplug_read", "two", 1, sent("ID") + printed({"TTYSIM 1.0\n"}) + empty_reads(1),
                 "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n", "ID\n"},
        // A machine with one adapter, which is ttyUSB0.
        ExactRun{"no_adapter", "one", 1, "",
                 "ttycmd: cannot open /dev/ttyUSB1: No such file or directory\n", ""}),
    [](const testing::TestParamInfo<ExactRun> &run) { return std::string(run.param.scenario); });

// The port the scenarios ran on: the adapter at the xHCI bus's port 2, bound by ftdi_sio.
TEST(UsbSerialMachine, TtyUSB1IsTheSecondAdapterOnFtdiSio)
{
    SKIP_WITHOUT_MACHINE();
    std::map<std::string, Report> reports =
        read_reports(read_file(run_dir("two") + "/console.log"));
    const Report &machine = reports[""];
    EXPECT_EQ(machine.value("ttyUSB1_driver"), "ftdi_sio");
    EXPECT_NE(machine.value("ttyUSB1_at").find("/usb1/1-2/1-2:1.0/ttyUSB1"), std::string::npos)
        << machine.value("ttyUSB1_at");
    EXPECT_NE(machine.value("kernel").find("now attached to ttyUSB1"), std::string::npos)
        << machine.value("kernel");
}

TEST(UsbSerialMachine, OneAdapterIsTtyUSB0)
{
    SKIP_WITHOUT_MACHINE();
    EXPECT_EQ(report_of("one", "no_adapter").value("adapters"), "ttyUSB0");
}

// The words of `stty -a`: "speed 9600 baud; line = 0;" gives speed, 9600, baud, line, ...
std::set<std::string> stty_words(const std::string &text)
{
    std::set<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == ';') {
            if (!word.empty())
                words.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The line mode on the real driver: the port was first set to the opposite of each row.
TEST(UsbSerialSettings, RealDriverKeepsTheLineModeTtycmdSet)
{
    SKIP_WITHOUT_MACHINE();
    Report report = report_of("two", "settings");
    std::string before = report.section("stty_before"), after = report.section("stty_after");
    EXPECT_NE(before.find("speed 9600 baud"), std::string::npos) << before;
    EXPECT_NE(after.find("speed 38400 baud"), std::string::npos) << after;

    struct Row {
        const char *before;
        const char *after;
    };
    const Row rows[] = {
        {"cs7", "cs8"},         {"parenb", "-parenb"}, {"cstopb", "-cstopb"},
        {"crtscts", "crtscts"}, // hardware flow control stays as the port had it
        {"-ixon", "ixon"},      {"-ixoff", "ixoff"},   {"-ixany", "ixany"},
        {"-icanon", "icanon"},  {"echo", "-echo"},     {"isig", "-isig"},
        {"opost", "-opost"},
    };
    std::set<std::string> was = stty_words(before), is = stty_words(after);
    for (const Row &row : rows) {
        EXPECT_EQ(was.count(row.before), 1u)
            << "before ttycmd, stty -a shows no " << row.before << ":\n"
            << before;
        EXPECT_EQ(is.count(row.after), 1u)
            << "after ttycmd, stty -a shows no " << row.after << ":\n"
            << after;
    }
}

// The adapter unplugged while ttycmd still sends: 2000 commands of 252 bytes that the device
// takes without answering, unplugged once 16384 bytes reached it.
TEST(UsbSerialUnplug, WhileSendingFailsTheWrite)
{
    SKIP_WITHOUT_MACHINE();
    Report report = report_of("two", "unplug_write");
    const std::string command = "EMPTY 0 " + std::string(244, 'x');
    const std::size_t commands = 2000;
    ASSERT_EQ(command.size(), 252u);
    EXPECT_EQ(report.value("commands"), std::to_string(commands));
    EXPECT_EQ(report.value("status"), "1");
    EXPECT_TEXT(report.err(), std::string("write failed!\n"));

    // Every command before the failed one went out whole; the failed one was announced, its
    // length reported, and the run ended there.
    std::string out = report.out();
    EXPECT_EQ(report.value("stdout_bytes"), std::to_string(out.size()));
    std::size_t written = 0;
    for (std::size_t at = out.find("written:"); at != std::string::npos;
         at = out.find("written:", at + 1))
        written++;
    EXPECT_LT(written, commands) << "every command was out before the adapter was unplugged";
    EXPECT_TEXT(out, repeated(sent(command), written) + command + "\nlenght:0xfc\nwrite failed\n");

    // The device read whole commands, then nothing once the adapter was gone: the wire is the
    // start of the commands' stream, no longer than what ttycmd had handed to the driver.
    std::string wire = wire_of("two", "unplug_write");
    std::string stream = repeated(command + "\n", commands);
    EXPECT_GE(wire.size(), 16384u);
    EXPECT_LE(wire.size(), (written + 1) * (command.size() + 1));
    EXPECT_TRUE(stream.compare(0, wire.size(), wire) == 0)
        << "the device read something other than the commands";
}

} // namespace
