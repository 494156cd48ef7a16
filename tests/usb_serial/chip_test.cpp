// ttycmd on the USB-serial chips people plug in: the verdicts on what the chips' guest
// recorded of the cp210x, ch341 and pl2303 gadgets (chip_gadget, chip_scenarios.sh). The
// transcripts and wires are judged with the other drivers' (usb_serial_test.cpp); these are the
// chip's own: the driver that bound it, the line as the driver told the chip, and what sysfs
// says of it for the listing of ports.
#include "guest_console.h"
#include "guest_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using guest_console::Report;
using guest_record::OnMachine;
using guest_record::report_of;

struct ChipCase {
    const char *chip;
    const char *driver;      // the usb-serial driver as sysfs names it
    const char *product;     // the gadget's product string
    const char *serial;      // and its serial number
    const char *chars;       // the special characters told, where the driver passes them on
    const char *flow;        // the flow control told, where the driver passes XON/XOFF on
    const char *flow_preset; // and as the preset left it
};

void PrintTo(const ChipCase &chip, std::ostream *out)
{
    *out << chip.chip;
}

std::string chip_name(const testing::TestParamInfo<ChipCase> &chip)
{
    return chip.param.chip;
}

class ChipAdapter : public OnMachine<testing::TestWithParam<ChipCase>> {};
class ChipSettings : public OnMachine<testing::TestWithParam<ChipCase>> {};
class ChipListing : public OnMachine<testing::TestWithParam<ChipCase>> {};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The last setting told that starts with WHAT ("baud", "line", ...), without WHAT and its space;
// "(never told)" when there is none.
std::string last_told(const std::vector<std::string> &told, const std::string &what)
{
    for (auto line = told.rbegin(); line != told.rend(); ++line)
        if (line->compare(0, what.size() + 1, what + " ") == 0)
            return line->substr(what.size() + 1);
    return "(never told)";
}

// A rate as the chip was told it, within the half percent a UART's receiver allows (CH340's
// divisor gives 38462 for 38400).
void expect_rate(const std::string &told, double rate, const std::string &when)
{
    char *end = nullptr;
    double got = std::strtod(told.c_str(), &end);
    EXPECT_TRUE(end != told.c_str() && *end == '\0' && std::fabs(got - rate) <= rate * 0.005)
        << when << ", the chip was told the rate " << told << ", not " << rate;
}

// The port the exchange ran on is the chip, bound by its own driver.
TEST_P(ChipAdapter, TtyUSB1IsTheChipOnItsDriver)
{
    const ChipCase &chip = GetParam();
    Report report = report_of("chips", std::string(chip.chip) + "_exchange");
    EXPECT_EQ(report.value("ttyUSB1_driver"), chip.driver);
    std::string kernel = report.value("kernel");
    EXPECT_NE(
        kernel.find(std::string("usb 3-1: ") + chip.driver + " converter now attached to ttyUSB1"),
        std::string::npos)
        << kernel;
    // The driver's requests at the probe and the run reached the gadget and were answered.
    std::string requests = report.section("requests");
    EXPECT_NE(requests.find("event enable"), std::string::npos) << requests;
    EXPECT_NE(requests.find("\ntold "), std::string::npos) << requests;
}

// The line as the driver told the chip: the preset's 9600 7E2, then ttycmd's 38400 8N1, and
// where the driver passes XON/XOFF to the chip, ttycmd's IXON and IXOFF with VSTART ^Q and VSTOP
// ^S (the preset's -ixon -ixoff before); where it has flow control of its own, what it told.
TEST_P(ChipSettings, ChipWasToldTheLineMode)
{
    const ChipCase &chip = GetParam();
    Report report = report_of("chips", std::string(chip.chip) + "_settings");
    std::vector<std::string> preset = lines_of(report.section("told_preset"));
    std::vector<std::string> told = lines_of(report.section("told"));
    expect_rate(last_told(preset, "baud"), 9600, "after the preset");
    EXPECT_EQ(last_told(preset, "line"), "7E2") << "after the preset";
    expect_rate(last_told(told, "baud"), 38400, "after ttycmd");
    EXPECT_EQ(last_told(told, "line"), "8N1") << "after ttycmd";
    if (chip.chars[0] != '\0') {
        EXPECT_EQ(last_told(told, "chars"), chip.chars) << "after ttycmd";
    }
    if (chip.flow[0] != '\0') {
        EXPECT_EQ(last_told(preset, "flow"), chip.flow_preset) << "after the preset";
        EXPECT_EQ(last_told(told, "flow"), chip.flow) << "after ttycmd";
    }
}

// What sysfs says of the chip at ttyUSB0, which the listing of ports is made of.
TEST_P(ChipListing, ListingShowsWhatSysfsSaysOfTheChip)
{
    const ChipCase &chip = GetParam();
    Report report = report_of("chips", std::string(chip.chip) + "_listing");
    EXPECT_NE(report.value("ttyUSB0_usb_device").find("/dummy_hcd.0/usb3/3-1"), std::string::npos)
        << report.value("ttyUSB0_usb_device");
    const std::pair<const char *, const char *> attributes[] = {
        {"ttyUSB0_manufacturer", "ttycmd"},
        {"ttyUSB0_product", chip.product},
        {"ttyUSB0_serial", chip.serial},
        {"ttyUSB0_driver", chip.driver},
    };
    for (const auto &[key, value] : attributes)
        EXPECT_EQ(report.value(key), value) << key;
}

// cp210x passes XON/XOFF to the chip (SET_CHARS, then SET_FLOW: auto transmit for IXON, auto
// receive for IXOFF), keeping the CTS handshake of the preset's crtscts. ch341 keeps them in the
// terminal layer; pl2303 would hand XON/XOFF to the chip only without IXANY, which ttycmd sets,
// so its chip keeps the preset's RTS/CTS alone.
const ChipCase kChips[] = {
    {"cp210x", "cp210x", "CP2102 gadget", "CP0001",
     "eof 0x00 error 0x00 break 0x00 event 0x00 xon 0x11 xoff 0x13",
     "auto_transmit on auto_receive on cts_handshake on xon_limit 128 xoff_limit 128",
     "auto_transmit off auto_receive off cts_handshake on xon_limit 0 xoff_limit 0"},
    {"ch341", "ch341-uart", "CH340 gadget", "CH0001", "", "", ""},
    {"pl2303", "pl2303", "PL2303 gadget", "PL0001", "", "rts/cts", "rts/cts"},
};

INSTANTIATE_TEST_SUITE_P(Chip, ChipAdapter, testing::ValuesIn(kChips), chip_name);
INSTANTIATE_TEST_SUITE_P(Chip, ChipSettings, testing::ValuesIn(kChips), chip_name);
INSTANTIATE_TEST_SUITE_P(Chip, ChipListing, testing::ValuesIn(kChips), chip_name);

} // namespace
