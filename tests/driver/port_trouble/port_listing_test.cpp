// With no node at the port's path, a failed open lists the serial ports the kernel has, each as
// its adapter names itself, from a stand-in for /sys/class/tty; then the link that puts the
// first with a node at the port's path.
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"

#include <files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>

using fixtures::Console;
using fixtures::Ttycmd;
using sandbox::ScratchDir;

namespace {

// What the kernel shows of one tty under /sys/class/tty: the tty's device is the USB interface
// (cdc_acm) or the usb-serial port below it (ftdi_sio); the USB device above holds the strings.
struct Tty {
    const char *name;
    bool usb_serial_port; // device is the port below the interface, not the interface
    std::map<std::string, std::string> usb_device; // idVendor, manufacturer, product, serial
    const char *driver;
};

// The tty's dev attribute, "188:2" for ttyUSB2, as the usb-serial and ACM drivers number them.
std::string dev_numbers(const std::string &name)
{
    std::string kind = name.substr(0, 6);
    std::string major = kind == "ttyUSB" ? "188" : kind == "ttyACM" ? "166" : "4";
    std::size_t digits = name.find_first_of("0123456789");
    return major + ":" + (digits == std::string::npos ? "0" : name.substr(digits));
}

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
        std::ofstream(entry + "/dev") << dev_numbers(tty.name) << '\n';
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
// DEL and 0x1f, C1 controls alone (0x9b, the 8-bit CSI) and as UTF-8 (C2 9B), trailing spaces;
// UTF-8 letters are kept whole.
const Tty kOddStrings = {"ttyUSB3",
                         true,
                         {{"idVendor", "1a86"},
                          {"manufacturer", "Acme\x7f\x1fTools"},
                          {"product", "Wandler Gr\xc3\xb6\xc3\x9f"
                                      "e \xe6\xb8\xac\xe5\xae\x9a   "},
                          {"serial", "\x9b"
                                     "1\xc2\x9b"
                                     "2\xc2\x80\xc2\x9f\xc2\xa0"}},
                         "ch341"};
const Tty kNothingKnown = {"ttyUSB4", true, {}, ""};
// 100 times U+00DC in 200 bytes: the 128-byte buffer keeps 63 of them, never half of one.
const Tty kLongProduct = {"ttyACM2",
                          false,
                          {{"idVendor", "2341"},
                           {"product",
                            [] {
                                std::string text;
                                for (int k = 0; k < 100; k++)
                                    text += "\xc3\x9c";
                                return text;
                            }()}},
                          "cdc_acm"};
const Tty kSerialAlone = {"ttyUSB5", true, {{"idVendor", "1a86"}, {"serial", "SER123"}}, "ch341"};
// A lead byte that starts no sequence (0xf5) and three continuation bytes end the buffer's 127
// bytes: the cut takes all four away, as for a character cut in half.
const Tty kCutAfterThreeContinuations = {"ttyACM3",
                                         false,
                                         {{"idVendor", "2341"},
                                          {"product", std::string(123, 'a') + "\xf5\x80\x80\x80"
                                                                              "bbb"}},
                                         "cdc_acm"};
const Tty kMissingPort = {
    "ttyUSB1", true, {{"idVendor", "0403"}, {"product", "FT232R"}}, "ftdi_sio"};

std::string times(const std::string &text, int count)
{
    std::string all;
    for (int k = 0; k < count; k++)
        all += text;
    return all;
}

// The line after a listing: the link that puts the port at /dev/ttyUSB1 now, and the ways
// that last.
std::string link_hint(const std::string &name, const std::string &ln = "ln -s")
{
    return "ttycmd: to use /dev/" + name + " now, as root: " + ln + " " + name +
           " /dev/ttyUSB1; to find it there whatever its number, link its name in "
           "/dev/serial/by-id instead, or add a udev rule by its serial number (see FILES in "
           "ttycmd(1))\n";
}

// Names no kernel driver makes, which the listing shows but no command for the shell may hold.
const Tty kNotAKernelName = {"ttyACM0;reboot", false, {}, "cdc_acm"};
const Tty kNoNumber = {"ttyUSB", true, {}, "ftdi_sio"};

struct Present {
    const char *name;
    std::vector<Tty> ttys;
    std::string listing;
    std::vector<std::string> without_node; // ports the kernel has that /dev lacks
};

const Present kPresent[] = {
    {"AdaptersInNameOrder",
     {kFtdiAsUsb10, kFtdi, kOnboardUart, kArduino},
     "ttycmd: serial ports present: /dev/ttyACM0 (Arduino (www.arduino.cc) Uno, serial "
     "75735303133351F0A1D1, driver cdc_acm); /dev/ttyUSB2 (FTDI FT232R USB UART, serial "
     "A50285BI, driver ftdi_sio); /dev/ttyUSB10 (FT230X, driver ftdi_sio)\n" +
         link_hint("ttyACM0"),
     {}},
    {"AdapterWithoutStrings",
     {kBareProlific},
     "ttycmd: serial ports present: /dev/ttyUSB0 "
     "(driver pl2303)\n" +
         link_hint("ttyUSB0"),
     {}},
    {"NoUsbSerialAdapter", {kOnboardUart}, "ttycmd: no USB serial adapter is present\n", {}},
    {"ControlBytesInAStringAreNotPrinted",
     {kEscapingProduct},
     "ttycmd: serial ports present: /dev/ttyACM1 (Evil?]0;owned?, driver cdc_acm)\n" +
         link_hint("ttyACM1"),
     {}},
    {"OddBytesInStrings",
     {kOddStrings},
     "ttycmd: serial ports present: /dev/ttyUSB3 (Acme??Tools Wandler Gr\xc3\xb6\xc3\x9f"
     "e \xe6\xb8\xac\xe5\xae\x9a, serial ?1?2??\xc2\xa0, driver ch341)\n" +
         link_hint("ttyUSB3"),
     {}},
    {"PortOfWhichNothingIsKnown",
     {kNothingKnown, kBareProlific},
     "ttycmd: serial ports present: /dev/ttyUSB0 (driver pl2303); /dev/ttyUSB4\n" +
         link_hint("ttyUSB0"),
     {}},
    {"AttributeLongerThanItsBuffer",
     {kLongProduct},
     "ttycmd: serial ports present: /dev/ttyACM2 (" + times("\xc3\x9c", 63) +
         ", driver cdc_acm)\n" + link_hint("ttyACM2"),
     {}},
    {"SerialAlone",
     {kSerialAlone},
     "ttycmd: serial ports present: /dev/ttyUSB5 (serial SER123, driver ch341)\n" +
         link_hint("ttyUSB5"),
     {}},
    {"AttributeCutAfterThreeContinuationBytes",
     {kCutAfterThreeContinuations},
     "ttycmd: serial ports present: /dev/ttyACM3 (" + std::string(123, 'a') +
         ", driver cdc_acm)\n" + link_hint("ttyACM3"),
     {}},
    {"TheKernelHasThePortButDevLacksIt",
     {kMissingPort, kFtdi},
     "ttycmd: the kernel has ttyUSB1, but /dev/ttyUSB1 is missing: pass the device in (a "
     "container started without it), or make the node (mknod /dev/ttyUSB1 c 188 1)\n",
     {"ttyUSB1"}},
    {"AnotherPortWithoutANode",
     {kFtdi, kBareProlific},
     "ttycmd: serial ports present: ttyUSB0 (driver pl2303, no /dev/ttyUSB0); /dev/ttyUSB2 "
     "(FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio)\n" +
         link_hint("ttyUSB2"),
     {"ttyUSB0"}},
    {"NoPortWithANode",
     {kBareProlific},
     "ttycmd: serial ports present: ttyUSB0 (driver pl2303, no /dev/ttyUSB0)\n",
     {"ttyUSB0"}},
    {"NamesNoDriverMakesAreNotOffered",
     {kNotAKernelName, kNoNumber, kBareProlific},
     "ttycmd: serial ports present: /dev/ttyACM0;reboot (driver cdc_acm); /dev/ttyUSB (driver "
     "ftdi_sio); /dev/ttyUSB0 (driver pl2303)\n" +
         link_hint("ttyUSB0"),
     {}},
    {"OnlyNamesNoDriverMakes",
     {kNotAKernelName},
     "ttycmd: serial ports present: /dev/ttyACM0;reboot (driver cdc_acm)\n",
     {}},
};

class NoPort : public testing::TestWithParam<Present> {};

TEST_P(NoPort, ListsTheSerialPortsThatArePresent)
{
    REQUIRE_PORT_NAMESPACE();
    ScratchDir dir("ttycmd-test");
    sandbox::PortRun setup;
    setup.binds = {{fake_class_tty(dir, GetParam().ttys), "/sys/class/tty"}};
    for (const Tty &tty : GetParam().ttys) {
        const auto &lacking = GetParam().without_node;
        if (std::find(lacking.begin(), lacking.end(), tty.name) == lacking.end())
            setup.dev_files.push_back(tty.name);
    }

    Console console = Ttycmd(setup, {"ID"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) +
                               "\n" + GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Sysfs, NoPort, testing::ValuesIn(kPresent), fixtures::case_name);

// Each attribute file is closed once read: with 12 adapters and no more than 12 open files, every
// adapter's strings are still there.
TEST(NoPortAmongMany, EveryAdaptersStringsAreReadWithFewFilesOpen)
{
    REQUIRE_PORT_NAMESPACE();
    SKIP_UNDER_WRAPPER("keeps more than 12 files open itself");
    ScratchDir dir("ttycmd-test");
    std::vector<std::string> names;
    std::vector<Tty> ttys;
    for (int number = 2; number < 14; number++)
        names.push_back("ttyUSB" + std::to_string(number));
    ttys.reserve(names.size());
    for (const std::string &name : names)
        ttys.push_back({name.c_str(), true, kFtdi.usb_device, "ftdi_sio"});
    sandbox::PortRun setup;
    setup.binds = {{fake_class_tty(dir, ttys), "/sys/class/tty"}};
    setup.dev_files = names;
    setup.open_file_limit = 12;

    Console console = Ttycmd(setup, {"ID"}).finish();

    std::string expected = "ttycmd: serial ports present: ";
    for (const std::string &name : names)
        expected += (name == names.front() ? "/dev/" : "; /dev/") + name +
                    " (FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio)";
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err, "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) +
                               "\n" + expected + "\n" + link_hint(names.front()));
}

// Without /sys/class/tty to read (no sysfs in a chroot, a folder that may not be read) the ports
// present are not known: said so, not that there are none.
struct Unreadable {
    const char *name;
    bool as_user;
    int error;
};

const Unreadable kUnreadable[] = {
    {"NoSysfs", false, ENOENT},
    {"ClassTtyUnreadable", true, EACCES},
};

class NoPortUnlisted : public testing::TestWithParam<Unreadable> {};

TEST_P(NoPortUnlisted, SaysThePortsAreNotKnown)
{
    REQUIRE_PORT_NAMESPACE();
    if (GetParam().as_user && geteuid() != 0)
        GTEST_SKIP() << "needs root, to run ttycmd as another user";
    ScratchDir dir("ttycmd-test");
    sandbox::PortRun setup;
    setup.dev_files = {"ttyUSB0"};
    if (GetParam().as_user) {
        std::string classes = fake_class_tty(dir, {kFtdi});
        ASSERT_EQ(chmod(classes.c_str(), 0), 0);
        setup.binds = {{classes, "/sys/class/tty"}};
        setup.as_user = true;
        setup.uid = 4242;
        setup.gid = 4242;
    } else {
        setup.binds = {{dir.make("no-sysfs"), "/sys"}};
    }

    Console console = Ttycmd(setup, {"ID"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err, "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) +
                               "\nttycmd: cannot read /sys/class/tty, so the serial ports "
                               "present are not known: " +
                               fixtures::error_text(GetParam().error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Sysfs, NoPortUnlisted, testing::ValuesIn(kUnreadable),
                         fixtures::case_name);

// 100 adapters, made in reverse order so that the directory's order is not the ports' order:
// the line keeps as many whole entries as fit 2048 bytes, sorted over all of them, and says how
// many more there are.
TEST(NoPortAmongMany, ListingIsSortedAndCutBetweenEntries)
{
    REQUIRE_PORT_NAMESPACE();
    ScratchDir dir("ttycmd-test");
    std::vector<std::string> names;
    for (int number = 100; number >= 0; number--)
        if (number != 1)
            names.push_back("ttyUSB" + std::to_string(number));
    std::vector<Tty> ttys;
    ttys.reserve(names.size());
    for (const std::string &name : names)
        ttys.push_back({name.c_str(), true, {}, "ftdi_sio"});
    sandbox::PortRun setup;
    setup.binds = {{fake_class_tty(dir, ttys), "/sys/class/tty"}};
    setup.dev_files = names;

    Console console = Ttycmd(setup, {"ID"}).finish();

    // ttyUSB0 and ttyUSB2 to ttyUSB60 fit: 60 entries and the rest counted.
    std::string expected = "ttycmd: serial ports present: /dev/ttyUSB0 (driver ftdi_sio)";
    for (int number = 2; number <= 60; number++)
        expected += "; /dev/ttyUSB" + std::to_string(number) + " (driver ftdi_sio)";
    expected += "; and 40 more\n" + link_hint("ttyUSB0");
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err, "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) +
                               "\n" + expected);
    EXPECT_LE(expected.size() - link_hint("ttyUSB0").size(), 2048u);
}

// The listing's cut at its very edge: a line of 2048 bytes at most, its newline included, where
// an entry that is not the last leaves room for the longest tail ("; and N more", 32 bytes with
// the newline). Each row's adapters are ttyUSB10 and on, each with a product of the row's length
// in bytes; the entries up to the 14th (products of 100 bytes) end at byte 1918 of the line.
struct Edge {
    const char *name;
    std::vector<std::size_t> products;
    std::size_t kept; // the entries the line keeps
};

const std::vector<std::size_t> kFourteen(14, 100);

std::vector<std::size_t> then(std::vector<std::size_t> first, std::vector<std::size_t> more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const Edge kEdges[] = {
    // The last entry: ending at byte 2047, its newline is the line's 2048th byte.
    {"LastEntryEndsAt2047", then(kFourteen, {94}), 15},
    {"LastEntryEndsAt2048", then(kFourteen, {95}), 14},
    {"LastEntryEndsAt2049", then(kFourteen, {96}), 14},
    // One more after it: the 15th, ending at 2016 or 2017, must leave room for the longest tail.
    {"EntryBeforeTheLastEndsWhereTheLongestTailStillFits", then(kFourteen, {63, 100}), 15},
    {"EntryBeforeTheLastEndsOneByteLater", then(kFourteen, {64, 100}), 14},
};

class NoPortListingEdge : public testing::TestWithParam<Edge> {};

TEST_P(NoPortListingEdge, KeepsTheEntriesThatFitAndCountsTheRest)
{
    REQUIRE_PORT_NAMESPACE();
    const Edge &row = GetParam();
    ScratchDir dir("ttycmd-test");
    std::vector<std::string> names;
    std::vector<std::string> products;
    for (std::size_t k = 0; k < row.products.size(); k++) {
        names.push_back("ttyUSB" + std::to_string(10 + k));
        products.emplace_back(row.products[k], 'p');
    }
    std::vector<Tty> ttys;
    ttys.reserve(names.size());
    for (std::size_t k = 0; k < names.size(); k++)
        ttys.push_back(
            {names[k].c_str(), true, {{"idVendor", "0403"}, {"product", products[k]}}, "ftdi_sio"});
    sandbox::PortRun setup;
    setup.binds = {{fake_class_tty(dir, ttys), "/sys/class/tty"}};
    setup.dev_files = names;

    Console console = Ttycmd(setup, {"ID"}).finish();

    std::string listing = "ttycmd: serial ports present: ";
    for (std::size_t k = 0; k < row.kept; k++)
        listing +=
            (k > 0 ? "; /dev/" : "/dev/") + names[k] + " (" + products[k] + ", driver ftdi_sio)";
    if (row.kept < names.size())
        listing += "; and " + std::to_string(names.size() - row.kept) + " more";
    listing += "\n";
    EXPECT_LE(listing.size(), 2048u);
    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err, "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) +
                               "\n" + listing + link_hint("ttyUSB10"));
}

INSTANTIATE_TEST_SUITE_P(Sysfs, NoPortListingEdge, testing::ValuesIn(kEdges), fixtures::case_name);

// A link at the port's path that leads to no file (to the adapter's old name): after what the
// link is, the listing, and the link made again over it.
TEST(NoPortBehindALink, TheLinkIsReplaced)
{
    REQUIRE_PORT_NAMESPACE();
    ScratchDir dir("ttycmd-test");
    sandbox::PortRun setup;
    setup.binds = {{fake_class_tty(dir, {kFtdi}), "/sys/class/tty"}};
    setup.dev_files = {kFtdi.name};
    setup.port_link = "/dev/ttyUSB0";

    Console console = Ttycmd(setup, {"ID"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    EXPECT_EQ(console.err,
              "ttycmd: cannot open /dev/ttyUSB1: " + fixtures::error_text(ENOENT) +
                  "\n"
                  "ttycmd: /dev/ttyUSB1 is a link (lrwxrwxrwx) to /dev/ttyUSB0, which leads to no "
                  "file: point it at the adapter's port\n"
                  "ttycmd: serial ports present: /dev/ttyUSB2 (FTDI FT232R USB UART, serial "
                  "A50285BI, driver ftdi_sio)\n" +
                  link_hint("ttyUSB2", "ln -sf"));
}

} // namespace
