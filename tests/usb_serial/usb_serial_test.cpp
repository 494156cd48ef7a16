// ttycmd on a real ttyUSB port: the verdicts on what the emulated machine recorded.
//
// usb_serial_guest boots the guest (guest_init.sh), whose /dev/ttyUSB1 is an emulated FTDI
// adapter driven by the kernel's usbserial and ftdi_sio, plays the device on the adapter's
// socket and records the guest's console and the wire bytes in USB_SERIAL_RUNS/<guest>. These
// tests read that record: what ttycmd printed and returned in the guest, and what reached the
// device. They judge every guest architecture alike: each architecture's checks are a build of
// this file with its USB_SERIAL_ARCH, USB_SERIAL_CACHE and USB_SERIAL_RUNS.
#include "files.h"
#include "fixtures/transcript.h"
#include "guest_console.h"
#include "guest_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using guest_console::read_reports;
using guest_console::Report;
using guest_record::bus_serial;
using guest_record::controller_address;
using guest_record::machine_of;
using guest_record::name_of;
using guest_record::OnMachine;
using guest_record::report_of;
using guest_record::run_dir;
using guest_record::Scenario;
using guest_record::wire_of;
using guest_record::with_bus_serial;
using sandbox::read_file;

std::string repeated(const std::string &text, std::size_t times)
{
    std::string all;
    for (std::size_t n = 0; n < times; n++)
        all += text;
    return all;
}

using fixtures::empty_reads;
using fixtures::printed;
using fixtures::sent;
using simdevice::kCountReport;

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

class UsbSerialRun : public OnMachine<testing::TestWithParam<ExactRun>> {};

void print_unplug_delay(const Report &report)
{
    std::string centiseconds = report.value("gone_after_cs");
    if (!centiseconds.empty())
        std::cout << "ttycmd ended " << std::stod(centiseconds) / 100
                  << " s after the guest asked for the unplug\n";
}

TEST_P(UsbSerialRun, PrintsReturnsAndSendsExactly)
{
    const ExactRun &run = GetParam();
    Report report = report_of(run.guest, run.scenario);
    EXPECT_EQ(report.value("status"), std::to_string(run.status));
    // The guest shows at most 256 KiB of each stream, and says how long it was.
    EXPECT_EQ(report.value("stdout_bytes"), std::to_string(run.out.size()));
    std::string err = with_bus_serial(run.err, run.guest);
    EXPECT_EQ(report.value("stderr_bytes"), std::to_string(err.size()));
    EXPECT_TEXT(report.out(), run.out);
    EXPECT_TEXT(report.err(), err);
    EXPECT_TEXT(wire_of(report, run.guest, run.scenario), run.wire);
    print_unplug_delay(report);
}

INSTANTIATE_TEST_SUITE_P(
    Guest, UsbSerialRun,
    testing::Values(
        // Two commands; the device answers the first with a CR LF line and the second with
        // "bye" and the 9999 empty lines. The CRs of both replies read as empty lines too, so
        // 9997 of the device's empty lines end the countdown.
        ExactRun{"exchange", "two", 0,
                 sent("ECHO over USB") + sent("BYE") + printed({"over USB\n"}) + empty_reads(1) +
                     printed({"bye\n"}) + empty_reads(9998) + kCountReport,
                 "", "ECHO over USB\nBYE\n"},
        // The run on a port preset to 9600 7E2 and the other value of every setting ttycmd
        // makes (the settings are checked below).
        ExactRun{"settings", "two", 0,
                 sent("BYE") + printed({"bye\n"}) + empty_reads(9999) + kCountReport, "", "BYE\n"},
        // The adapter unplugged while ttycmd waits for more than the reply to ID.
        ExactRun{"unplug_read", "two", 1, sent("ID") + printed({"TTYSIM 1.0\n"}) + empty_reads(1),
                 "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n", "ID\n"},
        // A machine with one adapter, which is ttyUSB0: ttycmd names it, with what the kernel
        // has read from the adapter (checked below), and the link that puts it at ttyUSB1; its
        // serial number is the one QEMU made of the adapter's place on the bus
        // ("1-0000:00:03.0-1" on the amd64 guest).
        ExactRun{"no_adapter", "one", 1, "",
                 "ttycmd: cannot open /dev/ttyUSB1: No such file or directory\n"
                 "ttycmd: serial ports present: /dev/ttyUSB0 (QEMU QEMU USB SERIAL, serial "
                 "{serial}, driver ftdi_sio)\n"
                 "ttycmd: to use /dev/ttyUSB0 now, as root: ln -s ttyUSB0 /dev/ttyUSB1; to find it "
                 "there whatever its number, link its name in /dev/serial/by-id instead, or add a "
                 "udev rule by its serial number (see FILES in ttycmd(1))\n",
                 ""},
        // On cdc_acm, the same guest's /dev/ttyUSB1 a link to ttyACM0. The port's clocal off and
        // the gadget's side closed when ttycmd starts; the commands wait in the host's driver
        // until the device opens its end.
        ExactRun{"acm_carrier", "one", 0,
                 sent("ECHO carrier") + sent("BYE") + printed({"carrier\n"}) + empty_reads(1) +
                     printed({"bye\n"}) + empty_reads(9998) + kCountReport,
                 "", "ECHO carrier\nBYE\n"},
        // The same on the 8250 driver's ttyS1, where no carrier ever comes.
        ExactRun{"uart_carrier", "one", 0,
                 sent("ECHO carrier") + sent("BYE") + printed({"carrier\n"}) + empty_reads(1) +
                     printed({"bye\n"}) + empty_reads(9998) + kCountReport,
                 "", "ECHO carrier\nBYE\n"},
        ExactRun{"acm_exchange", "one", 0,
                 sent("ECHO over ACM") + sent("BYE") + printed({"over ACM\n"}) + empty_reads(1) +
                     printed({"bye\n"}) + empty_reads(9998) + kCountReport,
                 "", "ECHO over ACM\nBYE\n"},
        ExactRun{"acm_settings", "one", 0,
                 sent("BYE") + printed({"bye\n"}) + empty_reads(9999) + kCountReport, "", "BYE\n"},
        // The gadget unloaded while ttycmd waits for more than the reply to ID.
        ExactRun{"acm_unplug_read", "one", 1,
                 sent("ID") + printed({"TTYSIM 1.0\n"}) + empty_reads(1),
                 "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n", "ID\n"},
        // No link at /dev/ttyUSB1: ttycmd names both ports, ACM first, with the strings the
        // gadget was loaded with (checked below).
        ExactRun{"acm_listing", "one", 1, "",
                 "ttycmd: cannot open /dev/ttyUSB1: No such file or directory\n"
                 "ttycmd: serial ports present: /dev/ttyACM0 (ttycmd ACM gadget, serial ACM0001, "
                 "driver cdc_acm); /dev/ttyUSB0 (QEMU QEMU USB SERIAL, serial {serial}, "
                 "driver ftdi_sio)\n"
                 "ttycmd: to use /dev/ttyACM0 now, as root: ln -s ttyACM0 /dev/ttyUSB1; to find it "
                 "there whatever its number, link its name in /dev/serial/by-id instead, or add a "
                 "udev rule by its serial number (see FILES in ttycmd(1))\n",
                 ""}),
    [](const testing::TestParamInfo<ExactRun> &run) { return std::string(run.param.scenario); });

// The chips' runs (chip_scenarios.sh): the exchange, the unplug while reading, and the listing
// with the chip at ttyUSB0 alone (the FTDI adapter's driver let go of it), named by its
// gadget's strings, and the link that puts it at ttyUSB1.
std::vector<ExactRun> chip_runs()
{
    static const std::pair<const char *, const char *> chips[] = {
        {"cp210x", "CP2102 gadget, serial CP0001, driver cp210x"},
        {"ch341", "CH340 gadget, serial CH0001, driver ch341-uart"},
        {"pl2303", "PL2303 gadget, serial PL0001, driver pl2303"},
    };
    static std::list<std::string> names; // ExactRun points into these
    std::vector<ExactRun> runs;
    for (const auto &[chip, listed] : chips) {
        std::string over = std::string("over ") + chip;
        names.push_back(std::string(chip) + "_exchange");
        runs.push_back({names.back().c_str(), "chips", 0,
                        sent("ECHO " + over) + sent("BYE") + printed({over + "\n"}) +
                            empty_reads(1) + printed({"bye\n"}) + empty_reads(9998) + kCountReport,
                        "", "ECHO " + over + "\nBYE\n"});
        names.push_back(std::string(chip) + "_settings");
        runs.push_back({names.back().c_str(), "chips", 0,
                        sent("BYE") + printed({"bye\n"}) + empty_reads(9999) + kCountReport, "",
                        "BYE\n"});
        names.push_back(std::string(chip) + "_unplug_read");
        runs.push_back({names.back().c_str(), "chips", 1,
                        sent("ID") + printed({"TTYSIM 1.0\n"}) + empty_reads(1),
                        "ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n", "ID\n"});
        names.push_back(std::string(chip) + "_listing");
        runs.push_back({names.back().c_str(), "chips", 1, "",
                        "ttycmd: cannot open /dev/ttyUSB1: No such file or directory\n"
                        "ttycmd: serial ports present: /dev/ttyUSB0 (ttycmd " +
                            std::string(listed) +
                            ")\n"
                            "ttycmd: to use /dev/ttyUSB0 now, as root: ln -s ttyUSB0 "
                            "/dev/ttyUSB1; to find it there whatever its number, link its name "
                            "in /dev/serial/by-id instead, or add a udev rule by its serial "
                            "number (see FILES in ttycmd(1))\n",
                        ""});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Chip, UsbSerialRun, testing::ValuesIn(chip_runs()),
                         [](const testing::TestParamInfo<ExactRun> &run) {
                             return std::string(run.param.scenario);
                         });

class UsbSerialMachine : public OnMachine<> {};
class UsbSerialAcm : public OnMachine<> {};
class UsbSerialSettings : public OnMachine<testing::TestWithParam<Scenario>> {};
class UsbSerialUnplug : public OnMachine<testing::TestWithParam<Scenario>> {};
class UsbSerialUnplugExit : public OnMachine<testing::TestWithParam<Scenario>> {};

// The port the scenarios ran on: the adapter at the xHCI bus's port 2, bound by ftdi_sio.
TEST_F(UsbSerialMachine, TtyUSB1IsTheSecondAdapterOnFtdiSio)
{
    std::map<std::string, Report> reports =
        read_reports(read_file(run_dir("two") + "/console.log"));
    const Report &machine = reports[""];
    EXPECT_EQ(machine.value("ttyUSB1_driver"), "ftdi_sio");
    EXPECT_NE(machine.value("ttyUSB1_at").find("/usb1/1-2/1-2:1.0/ttyUSB1"), std::string::npos)
        << machine.value("ttyUSB1_at");
    EXPECT_NE(machine.value("kernel").find("now attached to ttyUSB1"), std::string::npos)
        << machine.value("kernel");
}

// The one-adapter machine's ttyUSB0 as sysfs shows it: the adapter at port 1 of the xHCI
// controller, a PCI function bound by xhci_hcd; QEMU's FTDI model names itself, and makes its
// serial number of that place on the bus (port 1 of the controller at 0000:00:03.0 on the amd64
// guest).
TEST_F(UsbSerialMachine, OneAdapterIsTtyUSB0)
{
    Report report = report_of("one", "no_adapter");
    EXPECT_EQ(report.value("adapters"), "ttyUSB0");
    Report machine = machine_of("one");
    std::string controller = machine.value("usb1_controller");
    EXPECT_TRUE(std::regex_match(controller_address(machine),
                                 std::regex("[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]")))
        << "usb1's controller is no PCI function: " << controller;
    // PCI class 0x0c0330: a serial bus controller, USB, xHCI.
    EXPECT_EQ(machine.value("usb1_controller_class"), "0x0c0330");
    EXPECT_EQ(machine.value("usb1_controller_driver"), "xhci_hcd");
    EXPECT_EQ(report.value("ttyUSB0_usb_device"), controller + "/usb1/1-1");
    const std::pair<const char *, std::string> attributes[] = {
        {"ttyUSB0_manufacturer", "QEMU"},
        {"ttyUSB0_product", "QEMU USB SERIAL"},
        {"ttyUSB0_serial", bus_serial(machine)},
        {"ttyUSB0_driver", "ftdi_sio"},
    };
    for (const auto &[key, value] : attributes)
        EXPECT_EQ(report.value(key), value) << key;
}

// The ACM port: the gadget on dummy_hcd's bus, bound by cdc_acm, with the strings g_serial was
// loaded with; sysfs shows them as the listing of ports names them.
TEST_F(UsbSerialAcm, TtyACM0IsTheGadgetOnCdcAcm)
{
    Report machine = read_reports(read_file(run_dir("one") + "/console.log"))[""];
    EXPECT_NE(machine.value("acm_kernel").find("cdc_acm 3-1:2.0: ttyACM0: USB ACM device"),
              std::string::npos)
        << machine.value("acm_kernel");
    EXPECT_NE(machine.value("ttyACM0_at").find("/dummy_hcd.0/usb3/3-1/3-1:2.0/tty/ttyACM0"),
              std::string::npos)
        << machine.value("ttyACM0_at");
    EXPECT_EQ(machine.value("ttyACM0_driver"), "cdc_acm");
}

TEST_F(UsbSerialAcm, ListingShowsWhatSysfsSaysOfTtyACM0)
{
    Report report = report_of("one", "acm_listing");
    EXPECT_NE(report.value("ttyACM0_usb_device").find("/dummy_hcd.0/usb3/3-1"), std::string::npos)
        << report.value("ttyACM0_usb_device");
    const std::pair<const char *, const char *> attributes[] = {
        {"ttyACM0_manufacturer", "ttycmd"},
        {"ttyACM0_product", "ACM gadget"},
        {"ttyACM0_serial", "ACM0001"},
        {"ttyACM0_driver", "cdc_acm"},
    };
    for (const auto &[key, value] : attributes)
        EXPECT_EQ(report.value(key), value) << key;
}

// What `stty -a` shows, a setting a word: flags as they are (cs8, -echo), characters as
// NAME=VALUE ("eof = ^D;" gives eof=^D), and its other words (speed, 9600, baud, ...).
std::set<std::string> stty_words(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c != ' ' && c != '\n' && c != ';') {
            word += c;
            continue;
        }
        if (!word.empty())
            words.push_back(word);
        word.clear();
    }
    std::set<std::string> settings;
    for (std::size_t k = 0; k < words.size(); k++) {
        if (k + 2 < words.size() && words[k + 1] == "=") {
            settings.insert(words[k] + "=" + words[k + 2]);
            k += 2;
        } else {
            settings.insert(words[k]);
        }
    }
    return settings;
}

// The line mode on the real driver. The port was first set to the other value of every flag
// and character ttycmd sets, so each row's "after" is ttycmd's doing; the rows whose two sides
// agree are settings ttycmd leaves alone.
TEST_P(UsbSerialSettings, RealDriverKeepsTheLineModeTtycmdSet)
{
    Report report = report_of(GetParam().guest, GetParam().name);
    std::string before = report.section("stty_before"), after = report.section("stty_after");
    EXPECT_NE(before.find("speed 9600 baud"), std::string::npos) << before;
    EXPECT_NE(after.find("speed 38400 baud"), std::string::npos) << after;

    struct Row {
        const char *before;
        const char *after;
    };
    const Row rows[] = {
        // Control modes: CS8, no parity, one stop bit, receiver on, modem lines ignored; the
        // others stay as the port had them.
        {"cs7", "cs8"},
        {"parenb", "-parenb"},
        {"cstopb", "-cstopb"},
        {"-cread", "cread"},
        {"-clocal", "clocal"},
        {"crtscts", "crtscts"},
        {"-hupcl", "-hupcl"},
        // Input modes: exactly IGNBRK IGNPAR ICRNL IXON IXOFF IXANY.
        {"-ignbrk", "ignbrk"},
        {"-ignpar", "ignpar"},
        {"-icrnl", "icrnl"},
        {"-ixon", "ixon"},
        {"-ixoff", "ixoff"},
        {"-ixany", "ixany"},
        {"inlcr", "-inlcr"},
        {"igncr", "-igncr"},
        {"istrip", "-istrip"},
        {"brkint", "-brkint"},
        // Output modes: none.
        {"opost", "-opost"},
        {"onlcr", "-onlcr"},
        {"ocrnl", "-ocrnl"},
        // Local modes: exactly ICANON.
        {"-icanon", "icanon"},
        {"echo", "-echo"},
        {"echoe", "-echoe"},
        {"isig", "-isig"},
        {"iexten", "-iexten"},
        // Characters: VEOF 0x04, VINTR 0x01, VMIN 0; the others stay.
        {"eof=^B", "eof=^D"},
        {"intr=^C", "intr=^A"},
        {"min=5", "min=0"},
        {"erase=^H", "erase=^H"},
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

INSTANTIATE_TEST_SUITE_P(Guest, UsbSerialSettings,
                         testing::Values(Scenario{"settings", "two"},
                                         Scenario{"acm_settings", "one"}),
                         name_of);
INSTANTIATE_TEST_SUITE_P(Chip, UsbSerialSettings,
                         testing::Values(Scenario{"cp210x_settings", "chips"},
                                         Scenario{"ch341_settings", "chips"},
                                         Scenario{"pl2303_settings", "chips"}),
                         name_of);

// The unplug_write scenario: 2000 commands of 252 bytes that the device takes without answering,
// the adapter unplugged once 16384 bytes of them reached it.
const std::string kLongest = "EMPTY 0 " + std::string(244, 'x');
constexpr std::size_t kCommands = 2000;

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// Every command before the failed one went out whole; the failed one was announced, its length
// reported, and the run ended there. Returns how many went out.
std::size_t expect_output_ends_at_the_failed_write(const Report &report)
{
    std::string out = report.out();
    EXPECT_EQ(report.value("stdout_bytes"), std::to_string(out.size()));
    std::size_t written = occurrences(out, "written:");
    EXPECT_LT(written, kCommands) << "every command was out before the adapter was unplugged";
    EXPECT_TEXT(out,
                repeated(sent(kLongest), written) + kLongest + "\nlenght:0xfc\nwrite failed\n");
    return written;
}

// The device read whole commands, then nothing once the adapter was gone: the wire is the start
// of the commands' stream, no longer than what ttycmd had handed to the driver.
void expect_wire_is_the_commands_start(const std::string &wire, std::size_t written)
{
    std::string stream = repeated(kLongest + "\n", kCommands);
    EXPECT_GE(wire.size(), 16384u);
    EXPECT_LE(wire.size(), (written + 1) * (kLongest.size() + 1));
    EXPECT_TRUE(stream.compare(0, wire.size(), wire) == 0)
        << "the device read something other than the commands";
}

TEST_P(UsbSerialUnplug, WhileSendingFailsTheWrite)
{
    const Scenario &scenario = GetParam();
    Report report = report_of(scenario.guest, scenario.name);
    ASSERT_EQ(kLongest.size(), 252u);
    EXPECT_EQ(report.value("commands"), std::to_string(kCommands));
    EXPECT_EQ(report.value("status"), "1");
    EXPECT_TEXT(report.err(), std::string("write failed!\n"));
    std::size_t written = expect_output_ends_at_the_failed_write(report);
    expect_wire_is_the_commands_start(wire_of(report, scenario.guest, scenario.name), written);
}

// The FTDI adapter unplugged over QMP; the gadget unloaded, its device having stopped reading
// after 16384 bytes.
INSTANTIATE_TEST_SUITE_P(Guest, UsbSerialUnplug,
                         testing::Values(Scenario{"unplug_write", "two"},
                                         Scenario{"acm_unplug_write", "one"}),
                         name_of);
// The chips unplugged (the gadget unbound from its controller), their device having stopped
// reading after 16384 bytes.
INSTANTIATE_TEST_SUITE_P(Chip, UsbSerialUnplug,
                         testing::Values(Scenario{"cp210x_unplug_write", "chips"},
                                         Scenario{"ch341_unplug_write", "chips"},
                                         Scenario{"pl2303_unplug_write", "chips"}),
                         name_of);

// A value the guest reported in hundredths of a second, -1 where it is none.
long centiseconds_of(const Report &report, const std::string &key)
{
    std::string text = report.value(key);
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= 0 ? value : -1;
}

// The unplugs the guest made itself (the chips' and the gadget's), so that it knows when: ttycmd
// ended within the port's closing_wait of the unplug. A close that started before the hang-up
// would wait out the whole closing_wait (the kernel's default, 30 s) for the output the gone
// device never drains; ttycmd waits for the hang-up first and ends a fraction of a second after
// the unplug. The bound is that closing_wait itself: only a close that waited for it (or a
// machine half a minute slow) reaches it.
TEST_P(UsbSerialUnplugExit, EndsBeforeThePortsClosingWaitRunsOut)
{
    const Scenario &scenario = GetParam();
    Report report = report_of(scenario.guest, scenario.name);
    // 65535 is no wait at all, 0 a wait for good: neither is the kernel's default.
    long closing_wait = centiseconds_of(report, "closing_wait_cs");
    ASSERT_GT(closing_wait, 0) << "closing_wait_cs: " << report.value("closing_wait_cs");
    ASSERT_LT(closing_wait, 65535) << "the port's closing_wait is no wait at all";
    long unplugged = centiseconds_of(report, "unplugged_cs");
    long closed = centiseconds_of(report, "closed_cs");
    ASSERT_GE(unplugged, 0) << report.value("unplugged_cs");
    ASSERT_GE(closed, unplugged) << report.value("closed_cs");
    std::cout << "ttycmd ended " << static_cast<double>(closed - unplugged) / 100
              << " s after the unplug; the port's closing_wait is "
              << static_cast<double>(closing_wait) / 100 << " s\n";
    EXPECT_LT(closed - unplugged, closing_wait)
        << "ttycmd's close waited for the gone device's output to drain";
}

INSTANTIATE_TEST_SUITE_P(Guest, UsbSerialUnplugExit,
                         testing::Values(Scenario{"acm_unplug_write", "one"}), name_of);
INSTANTIATE_TEST_SUITE_P(Chip, UsbSerialUnplugExit,
                         testing::Values(Scenario{"cp210x_unplug_write", "chips"},
                                         Scenario{"ch341_unplug_write", "chips"},
                                         Scenario{"pl2303_unplug_write", "chips"}),
                         name_of);

} // namespace
