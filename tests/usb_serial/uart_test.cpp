// The PC guest's second 16550 (ttyS1, the 8250 driver, QEMU's UART on a pty of the guest
// runner's) and the carrier cases: the verdicts on what the one-adapter guest recorded of them
// (guest_init.sh's uart_carrier, uart_held and uart_locked, and acm_carrier on cdc_acm).
#include "fixtures/transcript.h"
#include "guest_console.h"
#include "guest_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fixtures::sent;
using guest_console::Report;
using guest_record::name_of;
using guest_record::OnMachine;
using guest_record::report_of;
using guest_record::Scenario;

class UsbSerialUart : public OnMachine<> {};
class UsbSerialCarrier : public OnMachine<testing::TestWithParam<Scenario>> {};

// The carrier case: clocal was off and no carrier to be seen, and ttycmd had its line settings
// on the port all the same (the guest waits 30 s at most for that): on cdc_acm before the device
// opened its end, on ttyS1 (QEMU's 16550 on a pty) where the carrier never comes.
TEST_P(UsbSerialCarrier, CarrierOffDoesNotHoldUpTheOpen)
{
    Report report = report_of(GetParam().guest, GetParam().name);
    EXPECT_EQ(report.value("clocal_before"), "-clocal");
    EXPECT_EQ(report.value("open_waited"), "no");
}

INSTANTIATE_TEST_SUITE_P(Guest, UsbSerialCarrier,
                         testing::Values(Scenario{"acm_carrier", "one"},
                                         Scenario{"uart_carrier", "one"}),
                         name_of);

// ttyS1 is the 8250 driver's 16550 at the second legacy port.
TEST_F(UsbSerialUart, TtyS1IsA16550)
{
    Report report = report_of("one", "uart_carrier");
    EXPECT_NE(report.value("ttyS1").find("uart:16550A port:000002F8"), std::string::npos)
        << report.value("ttyS1");
}

// Output held by hardware flow control on ttyS1 (CTS never rises) with another program's bytes
// queued: ttycmd put its line mode on at once and went on to write and print its reports, where a
// drain first would have waited there for good. It was killed then, waiting for a reply.
TEST_F(UsbSerialUart, HeldOutputDoesNotHoldUpTheLineMode)
{
    Report report = report_of("one", "uart_held");
    EXPECT_EQ(report.value("ttyS1_lines").find("CTS"), std::string::npos)
        << "CTS is up: nothing held the output: " << report.value("ttyS1_lines");
    EXPECT_EQ(report.value("line_mode_waited"), "no");
    EXPECT_EQ(report.out(), sent("ECHO held"));
    EXPECT_EQ(report.err(), "");
}

// ttyS1's character size locked at cs7: ttycmd names the setting it kept, as stty does.
TEST_F(UsbSerialUart, LockedCs7IsNamed)
{
    Report report = report_of("one", "uart_locked");
    EXPECT_EQ(report.err(), "ttycmd: /dev/ttyUSB1 did not take every line setting; it kept: cs7\n");
    EXPECT_EQ(report.out(), "");
}

} // namespace
