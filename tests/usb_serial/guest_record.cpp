// The record of a guest's boot, as the checks read it.
#include "guest_record.h"

#include <iostream>
#include <map>

namespace guest_record {

using guest_console::read_reports;
using guest_console::Report;
using sandbox::read_file;

std::string run_dir(const std::string &guest)
{
    return std::string(USB_SERIAL_RUNS) + "/" + guest;
}

// What uname -m says on the guest architecture under test.
std::string guest_machine()
{
    const std::string arch = USB_SERIAL_ARCH;
    const std::map<std::string, std::string> machines = {{"amd64", "x86_64"}, {"arm64", "aarch64"}};
    auto found = machines.find(arch);
    return found != machines.end() ? found->second : "(no machine for " + arch + ")";
}

// The scenario's report from the guest's console; fails the test when the guest never got to
// report it.
Report report_of(const std::string &guest, const std::string &scenario)
{
    std::string console = read_file(run_dir(guest) + "/console.log");
    EXPECT_FALSE(console.empty()) << "no console from the '" << guest << "' guest in "
                                  << run_dir(guest) << " (see the output of boot_" << guest << ")";
    std::map<std::string, Report> reports = read_reports(console);
    EXPECT_EQ(reports[""].value("machine"), guest_machine())
        << "the record in " << run_dir(guest) << " is not the guest architecture's under test";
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

// The bytes the device read during a scenario: the guest's own record where the device played in
// the guest (on the gadget's ttyGS0; the report says wire_bytes), the file the report names
// (wire_file: the device on the host's pty for ttyS1), else what the host's adapter pump
// recorded.
std::string wire_of(const Report &report, const std::string &guest, const std::string &scenario)
{
    if (!report.value("wire_file").empty()) {
        // One file for the boot: the scenario's part runs from wire_from to wire_to, the bytes
        // ttyS1 had sent when it began and ended. The 8250 is a real flow-controlled line: with
        // IXOFF on, the guest's kernel sends XOFF when the device's 9999 empty lines fill ttycmd's
        // input queue faster than it reads, and XON as it catches up. Those come after the
        // commands, and only under load; they are the kernel's, not ttycmd's, so the wire is judged
        // without them.
        std::string whole = read_file(run_dir(guest) + "/" + report.value("wire_file"));
        std::size_t from = std::stoul("0" + report.value("wire_from"));
        std::size_t to = std::stoul("0" + report.value("wire_to"));
        EXPECT_TRUE(from <= to && to <= whole.size())
            << "bytes " << from << " to " << to << " of " << report.value("wire_file") << ", which "
            << "holds " << whole.size();
        std::string wire = from <= to && to <= whole.size() ? whole.substr(from, to - from) : "";
        while (!wire.empty() && (wire.back() == '\x11' || wire.back() == '\x13'))
            wire.pop_back();
        return wire;
    }
    if (report.value("wire_bytes").empty())
        return read_file(run_dir(guest) + "/wire-" + scenario + ".bin");
    std::string wire = guest_console::decode_base64(report.section("wire"));
    EXPECT_EQ(report.value("wire_bytes"), std::to_string(wire.size()))
        << "the guest shows at most 256 KiB of the wire";
    return wire;
}

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name << " on the '" << scenario.guest << "' guest";
}

std::string name_of(const testing::TestParamInfo<Scenario> &scenario)
{
    return scenario.param.name;
}

// QEMU's FTDI model has no serial number of its own: QEMU makes one of the adapter's place on
// the bus, "1-", the PCI address of the host controller, "-" and the port ("1"). The address is
// the slot the board gave the controller (0000:00:03.0 on QEMU's PC, 0000:00:01.0 on its virt
// board), as the guest's sysfs names the controller that usb1 hangs from; the guest reports it
// at boot, outside any scenario.
Report machine_of(const std::string &guest)
{
    return read_reports(read_file(run_dir(guest) + "/console.log"))[""];
}

std::string controller_address(const Report &machine)
{
    std::string controller = machine.value("usb1_controller");
    return controller.substr(controller.rfind('/') + 1);
}

std::string bus_serial(const Report &machine)
{
    return "1-" + controller_address(machine) + "-1";
}

// TEXT with every placeholder {serial} replaced by the guest's adapter's bus_serial().
std::string with_bus_serial(std::string text, const std::string &guest)
{
    const std::string placeholder = "{serial}";
    const std::string serial = bus_serial(machine_of(guest));
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + serial.size()))
        text.replace(at, placeholder.size(), serial);
    return text;
}

} // namespace guest_record
