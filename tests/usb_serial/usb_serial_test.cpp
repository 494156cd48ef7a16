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

} // namespace
