// A failed open keeps its first line and adds what the user can do: the ports that are there,
// the node's group, or the program that holds the port.
#include "fixtures/port_run.h"

#include <files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

using fixtures::Console;
using fixtures::Ttycmd;
using simdevice::ScratchDir;

namespace {

// What the kernel shows of one tty under /sys/class/tty: the tty's device is the USB interface
// (cdc_acm) or the usb-serial port below it (ftdi_sio); the USB device above holds the strings.
struct Tty {
    const char *name;
    bool usb_serial_port; // device is the port below the interface, not the interface
    std::map<std::string, std::string> usb_device; // idVendor, manufacturer, product, serial
    const char *driver;
};

// A stand-in for /sys/class/tty, built in a scratch folder and bound over the real one.
std::string fake_class_tty(const ScratchDir &dir, const std::vector<Tty> &ttys)
{
    std::string classes = dir.make("class-tty");
    int bus_port = 2;
    for (const Tty &tty : ttys) {
        std::string usb = "1-" + std::to_string(bus_port++);
        std::string interface = usb;
        interface += "/" + usb + ":1.0";
        std::string device = dir.make(tty.usb_serial_port ? interface + "/" + tty.name : interface);
        for (const auto &attribute : tty.usb_device) {
            std::string path = dir / usb;
            path += "/";
            path += attribute.first;
            std::ofstream(path) << attribute.second << '\n';
        }
        std::string entry = dir.make(std::string("class-tty/") + tty.name);
        EXPECT_EQ(symlink(device.c_str(), (entry + "/device").c_str()), 0);
        if (tty.driver[0]) {
            std::string driver = dir.make(std::string("drivers/") + tty.driver);
            EXPECT_EQ(symlink(driver.c_str(), (device + "/driver").c_str()), 0);
        }
    }
    return classes;
}

const Tty kFtdi = {"ttyUSB2",
                   true,
                   {{"idVendor", "0403"},
                    {"manufacturer", "FTDI"},
                    {"product", "FT232R USB UART"},
                    {"serial", "A50285BI"}},
                   "ftdi_sio"};
const Tty kFtdiAsUsb10 = {
    "ttyUSB10", true, {{"idVendor", "0403"}, {"product", "FT230X"}}, "ftdi_sio"};
const Tty kArduino = {"ttyACM0",
                      false,
                      {{"idVendor", "2341"},
                       {"manufacturer", "Arduino (www.arduino.cc)"},
                       {"product", "Uno"},
                       {"serial", "75735303133351F0A1D1"}},
                      "cdc_acm"};
const Tty kBareProlific = {"ttyUSB0", true, {{"idVendor", "067b"}}, "pl2303"};
const Tty kEscapingProduct = {
    "ttyACM1", false, {{"idVendor", "1234"}, {"product", "Evil\x1b]0;owned\x07"}}, "cdc_acm"};
const Tty kOnboardUart = {"ttyS0", false, {}, "serial8250"};

struct Present {
    const char *name;
    std::vector<Tty> ttys;
    const char *listing;
};

const Present kPresent[] = {
    {"AdaptersInNameOrder",
     {kFtdiAsUsb10, kFtdi, kOnboardUart, kArduino},
     "ttycmd: serial ports present: /dev/ttyACM0 (Arduino (www.arduino.cc) Uno, serial "
     "75735303133351F0A1D1, driver cdc_acm); /dev/ttyUSB2 (FTDI FT232R USB UART, serial "
     "A50285BI, driver ftdi_sio); /dev/ttyUSB10 (FT230X, driver ftdi_sio)\n"},
    {"AdapterWithoutStrings",
     {kBareProlific},
     "ttycmd: serial ports present: /dev/ttyUSB0 "
     "(driver pl2303)\n"},
    {"NoUsbSerialAdapter", {kOnboardUart}, "ttycmd: no USB serial adapter is present\n"},
    {"ControlBytesInAStringAreNotPrinted",
     {kEscapingProduct},
     "ttycmd: serial ports present: /dev/ttyACM1 (Evil?]0;owned?, driver cdc_acm)\n"},
};

class NoPort : public testing::TestWithParam<Present> {};

TEST_P(NoPort, ListsTheSerialPortsThatArePresent)
{
    REQUIRE_PORT_NAMESPACE();
    ScratchDir dir("ttycmd-test");
    simdevice::PortRun setup;
    setup.binds = {{fake_class_tty(dir, GetParam().ttys), "/sys/class/tty"}};

    Console console = Ttycmd(setup, {"ID"}).finish();

    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, std::string("ttycmd: cannot open /dev/ttyUSB1: No such file or "
                                       "directory\n") +
                               GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Sysfs, NoPort, testing::ValuesIn(kPresent), fixtures::case_name);

// The port's node as a distribution makes it, and the user ttycmd runs as (uid 4242, "tester",
// in no group but its own unless the row says so). Its own /etc/passwd and /etc/group are bound
// over the host's for the run.
struct Node {
    const char *name;
    const char *group_file;
    const char *error;
    const char *advice;
    mode_t mode;
    bool exclusive; // another program set TIOCEXCL on the port
};

const char kPasswd[] = "root:x:0:0:root:/root:/bin/sh\ntester:x:4242:4242::/nonexistent:/bin/sh\n";

const Node kNodes[] = {
    {"UserNotInTheGroup", "dialout:x:20:\ntester:x:4242:\n", "Permission denied",
     "ttycmd: /dev/ttyUSB1 (crw-rw----) belongs to group dialout; as root add yourself to it "
     "(adduser tester dialout), then log in again\n",
     0660, false},
    {"UserAddedButNotLoggedInAgain", "dialout:x:20:operator,tester\ntester:x:4242:\n",
     "Permission denied",
     "ttycmd: you are a member of group dialout, which /dev/ttyUSB1 (crw-rw----) belongs to, but "
     "this login is not yet: log in again (or start a shell with newgrp dialout)\n",
     0660, false},
    {"GroupWithoutAccess", "dialout:x:20:tester\ntester:x:4242:\n", "Permission denied",
     "ttycmd: /dev/ttyUSB1 is crw------- (owner root, group dialout)\n", 0600, false},
    {"HeldExclusively", "dialout:x:20:\ntester:x:4242:\n", "Device or resource busy",
     "ttycmd: another program holds /dev/ttyUSB1 exclusively; end it, or wait until it closes "
     "the port\n",
     0666, true},
};

class PortNode : public fixtures::WithDevice<testing::TestWithParam<Node>> {};

TEST_P(PortNode, ThatCannotBeOpenedSaysWhatToDo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run ttycmd as another user on a node of a set group";
    const Node &node = GetParam();
    ScratchDir dir("ttycmd-test");
    std::ofstream(dir / "passwd") << kPasswd;
    std::ofstream(dir / "group") << node.group_file;
    ASSERT_EQ(chown(device.slave_path().c_str(), 0, 20), 0);
    ASSERT_EQ(chmod(device.slave_path().c_str(), node.mode), 0);
    if (node.exclusive) {
        ASSERT_EQ(ioctl(device.slave(), TIOCEXCL), 0);
    }
    simdevice::PortRun setup;
    setup.port = device.slave_path();
    setup.binds = {{dir / "passwd", "/etc/passwd"}, {dir / "group", "/etc/group"}};
    setup.as_user = true;
    setup.uid = 4242;
    setup.gid = 4242;

    Console console = Ttycmd(setup, {"ID"}).finish();

    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err,
              std::string("ttycmd: cannot open /dev/ttyUSB1: ") + node.error + "\n" + node.advice);
    EXPECT_EQ(fixtures::settled_wire(device), "");
}

INSTANTIATE_TEST_SUITE_P(Opened, PortNode, testing::ValuesIn(kNodes), fixtures::case_name);

} // namespace
