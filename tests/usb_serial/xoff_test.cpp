// The device's XOFF on each driver: whether it paused ttycmd's output, as the guests recorded it
// (xoff_run in guest_init.sh: RAW 13, at which the device sends XOFF and reads on, then the long
// commands), and that the manual's LIMITS say the same of each driver.
#include "files.h"
#include "guest_console.h"
#include "guest_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using guest_console::Report;
using guest_record::OnMachine;
using guest_record::report_of;
using guest_record::wire_of;

// Where the device's XOFF pauses ttycmd's output.
enum class Pause : std::uint8_t {
    in_the_kernel, // the driver stops sending while the line is stopped
    in_the_chip,   // the driver sends on, and has told the chip to stop on XOFF
    nowhere,       // the driver sends on, and tells the chip nothing of it
};

struct XoffCase {
    const char *scenario;
    const char *guest;
    const char *driver; // as the manual names it
    Pause pause;
};

void PrintTo(const XoffCase &xoff, std::ostream *out)
{
    *out << xoff.scenario;
}

class UsbSerialXoff : public OnMachine<testing::TestWithParam<XoffCase>> {};

const std::string kLongest = "EMPTY 0 " + std::string(244, 'x') + "\n";

// RAW 13 and COUNT - 1 long commands, as the guest sent them.
std::string xoff_commands(const std::string &count)
{
    std::string all = "RAW 13\n";
    for (long n = std::strtol(count.c_str(), nullptr, 10); n > 1; n--)
        all += kLongest;
    return all;
}

// The last flow control the driver told the chip ("flow ..." in the record's told section).
std::string last_flow_told(const Report &report)
{
    std::istringstream told(report.section("told"));
    std::string flow = "(never told)";
    for (std::string line; std::getline(told, line);)
        if (line.compare(0, 5, "flow ") == 0)
            flow = line.substr(5);
    return flow;
}

// The manual's LIMITS item on XOFF: the drivers named (in parentheses) before "does not pause"
// are those on which the device's XOFF pauses ttycmd's output; those after, the others.
bool manual_says_xoff_pauses(const std::string &driver, std::string &item)
{
    std::string manual = sandbox::read_file(TTYCMD_MANUAL);
    std::size_t start = manual.find("The device's XOFF pauses");
    std::size_t end = manual.find("\n.IP", start);
    item = start == std::string::npos ? "" : manual.substr(start, end - start);
    std::size_t named = item.find("(" + driver), split = item.find("does not pause");
    EXPECT_NE(named, std::string::npos) << "the manual's LIMITS do not name " << driver << ":\n"
                                        << item;
    EXPECT_NE(split, std::string::npos) << item;
    return named < split;
}

TEST_P(UsbSerialXoff, PausesWhereTheManualSaysItDoes)
{
    const XoffCase &xoff = GetParam();
    Report report = report_of(xoff.guest, xoff.scenario);
    const std::string commands = xoff_commands(report.value("commands"));
    ASSERT_NE(report.value("commands"), "");
    ASSERT_EQ(report.value("commands_bytes"), std::to_string(commands.size()));
    std::string wire = wire_of(report, xoff.guest, xoff.scenario);
    EXPECT_TRUE(commands.compare(0, wire.size(), wire) == 0)
        << "the device read something other than the commands";
    if (xoff.pause == Pause::in_the_kernel) {
        EXPECT_EQ(report.value("xoff_paused"), "yes");
        EXPECT_LT(wire.size(), commands.size()) << "every command reached the device";
    } else {
        EXPECT_EQ(report.value("xoff_paused"), "no");
        EXPECT_EQ(wire.size(), commands.size());
    }
    if (xoff.pause == Pause::in_the_chip) {
        EXPECT_NE(last_flow_told(report).find("auto_transmit on"), std::string::npos)
            << "the chip was not told to stop on XOFF: " << last_flow_told(report);
    }
    std::string item;
    EXPECT_EQ(manual_says_xoff_pauses(xoff.driver, item), xoff.pause != Pause::nowhere)
        << "the manual's LIMITS say otherwise of " << xoff.driver << ":\n"
        << item;
}

// The 8250 driver stops its transmitter; cp210x tells the chip (SET_FLOW: auto transmit), which
// a real CP210x honours and the gadget does not play; ch341 tells its chip nothing, pl2303 would
// hand XON/XOFF to the chip only without IXANY, which ttycmd sets, and cdc_acm has no flow
// control at all: on those three the terminal layer's stop holds back nothing the driver took.
// (ftdi_sio hands XON/XOFF to the chip too, but QEMU's FTDI model ignores it: no case here.)
INSTANTIATE_TEST_SUITE_P(
    Guest, UsbSerialXoff,
    testing::Values(XoffCase{"acm_xoff", "one", "cdc_acm", Pause::nowhere},
                    XoffCase{"uart_xoff", "one", "8250", Pause::in_the_kernel}),
    [](const testing::TestParamInfo<XoffCase> &xoff) { return std::string(xoff.param.scenario); });
INSTANTIATE_TEST_SUITE_P(
    Chip, UsbSerialXoff,
    testing::Values(XoffCase{"cp210x_xoff", "chips", "cp210x", Pause::in_the_chip},
                    XoffCase{"ch341_xoff", "chips", "ch341", Pause::nowhere},
                    XoffCase{"pl2303_xoff", "chips", "pl2303", Pause::nowhere}),
    [](const testing::TestParamInfo<XoffCase> &xoff) { return std::string(xoff.param.scenario); });

} // namespace
