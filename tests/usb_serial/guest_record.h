// The record of a guest's boot, as the checks read it: where it is, the reports of its
// scenarios, the wire its device read, and what the guest said of its machine at boot. Each
// guest architecture's checks are a build with its USB_SERIAL_ARCH, USB_SERIAL_CACHE and
// USB_SERIAL_RUNS.
//
//   run_dir(guest)                 USB_SERIAL_RUNS/<guest>, where its boot left the record.
//   guest_machine()                what uname -m says on the guest architecture under test.
//   OnMachine<Base>                a check on the record (Base = testing::TestWithParam<Case>
//                                  for a table); skipped with provisioning's reason where the
//                                  machine could not be had.
//   report_of(guest, scenario)     the scenario's report; fails the test when the guest did not
//                                  finish it, noted a problem, or is another architecture's.
//   wire_of(report, guest, name)   the bytes the device read during the scenario.
//   Scenario, name_of              where a scenario ran, for checks that judge both driver
//                                  families alike; name_of names a table's cases.
//   machine_of(guest)              the values the guest reported at boot, outside any scenario.
//   controller_address(machine)    the PCI address of the controller usb1 hangs from.
//   bus_serial(machine)            the serial QEMU gives its FTDI model: "1-<controller>-1".
//   with_bus_serial(text, guest)   text with each {serial} replaced by the guest's bus_serial.
#pragma once

#include "files.h"
#include "guest_console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace guest_record {

std::string run_dir(const std::string &guest);
std::string guest_machine();

// A check on what the machine recorded (or, with Base = testing::TestWithParam<Case>, a table
// of them); skipped where the machine could not be provisioned, with provisioning's reason.
template <typename Base = testing::Test>
class OnMachine : public Base {
protected:
    void SetUp() override
    {
        std::string reason = sandbox::read_file(std::string(USB_SERIAL_CACHE) + "/skip-reason");
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

guest_console::Report report_of(const std::string &guest, const std::string &scenario);
std::string wire_of(const guest_console::Report &report, const std::string &guest,
                    const std::string &scenario);

// Where a scenario ran, for the checks that judge the same thing on both driver families.
struct Scenario {
    const char *name;
    const char *guest;
};

void PrintTo(const Scenario &scenario, std::ostream *out);
std::string name_of(const testing::TestParamInfo<Scenario> &scenario);

guest_console::Report machine_of(const std::string &guest);
std::string controller_address(const guest_console::Report &machine);
std::string bus_serial(const guest_console::Report &machine);
std::string with_bus_serial(std::string text, const std::string &guest);

} // namespace guest_record
