// The console protocol's markers as the guest runner and the checks read them from the guest's
// console, where the firmware's and the kernel's own text lands amid them.
#include "guest_console.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

struct MarkerCase {
    const char *name;
    const char *line;
    const char *key;   // nullptr: the line holds no marker
    const char *value; // nullptr: a marker without a value (a section)
};

void PrintTo(const MarkerCase &row, std::ostream *out)
{
    *out << row.line;
}

class ConsoleMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(ConsoleMarker, IsReadAsTheGuestSaidIt)
{
    const MarkerCase &row = GetParam();
    std::optional<guest_console::Marker> marker = guest_console::parse_marker(row.line);
    if (row.key == nullptr) {
        EXPECT_FALSE(marker.has_value());
        return;
    }
    // A plain test rather than ASSERT_TRUE, whose early return clang-tidy cannot follow.
    if (!marker.has_value()) {
        ADD_FAILURE() << "no marker read from: " << row.line;
        return;
    }
    EXPECT_EQ(marker->key, row.key);
    EXPECT_EQ(marker->has_value, row.value != nullptr);
    EXPECT_EQ(marker->value, row.value == nullptr ? "" : row.value);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleMarker,
    testing::Values(
        MarkerCase{"Value", "@@ closed_cs 1180", "closed_cs", "1180"},
        MarkerCase{"Section", "@@ stdout", "stdout", nullptr},
        MarkerCase{"NoMarker", "[    5.48] hub 3-0:1.0: USB hub found", nullptr, nullptr},
        // The firmware's text without a newline, then the marker.
        MarkerCase{"AfterTheFirmwaresText", "Booting from ROM..@@ machine x86_64", "machine",
                   "x86_64"},
        // The kernel's line for a failed bulk write, printed right after the value.
        MarkerCase{"KernelMessageAfterTheValue",
                   "@@ unplugged_cs 1156[   53.727093] cp210x ttyUSB1: "
                   "usb_serial_generic_write_bulk_callback - nonzero urb status: -71",
                   "unplugged_cs", "1156"},
        // A value that is a line of dmesg keeps its own time stamp.
        MarkerCase{"DmesgLineAsTheValue",
                   "@@ kernel [    6.094470] usb 3-1: cp210x converter now attached to ttyUSB1",
                   "kernel", "[    6.094470] usb 3-1: cp210x converter now attached to ttyUSB1"}),
    [](const testing::TestParamInfo<MarkerCase> &row) { return std::string(row.param.name); });

} // namespace
