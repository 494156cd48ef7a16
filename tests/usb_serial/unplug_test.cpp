// ttycmd on a ttyUSB port unplugged while it writes: the verdicts on what the guests recorded
// of the unplug_write scenarios (guest_init.sh, acm_scenarios.sh, chip_scenarios.sh): where the
// output and the wire end, and that ttycmd ended without waiting out the port's closing_wait.
#include "fixtures/transcript.h"
#include "guest_console.h"
#include "guest_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using fixtures::sent;
using guest_console::Report;
using guest_record::name_of;
using guest_record::OnMachine;
using guest_record::report_of;
using guest_record::Scenario;
using guest_record::wire_of;

class UsbSerialUnplug : public OnMachine<testing::TestWithParam<Scenario>> {};
class UsbSerialUnplugExit : public OnMachine<testing::TestWithParam<Scenario>> {};

std::string repeated(const std::string &text, std::size_t times)
{
    std::string all;
    for (std::size_t n = 0; n < times; n++)
        all += text;
    return all;
}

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
