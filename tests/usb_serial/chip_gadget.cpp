// chip_gadget: a USB-serial chip (chip_model.h) played in the emulated machine, so that the
// guest's own ch341, cp210x or pl2303 driver binds it: a configfs gadget with the chip's IDs and
// a FunctionFS function with its interface and endpoints, on dummy_hcd's device controller. The
// driver's control requests reach this program (FUNCTIONFS_ALL_CTRL_RECIP takes those to the
// device too, which ch341 and cp210x send); the simulated device (simdevice/device.h) plays on
// the bulk endpoints. guest_init.sh starts one per scenario (chip_scenarios.sh).
//
//   chip_gadget CHIP WIRE RECORD [READ_LIMIT]
//     CHIP        cp210x, ch341 or pl2303.
//     WIRE        gets every byte the device reads, as it reads it.
//     RECORD      gets every control request, "IN|OUT TYPE REQUEST VALUE INDEX LENGTH: DATA",
//                 and after each the settings it told the chip, "told baud 38400".
//     READ_LIMIT  reads that many bytes at most, then stops reading: what the host writes then
//                 backs up into its driver and ttycmd's write waits.
//
// It makes the gadget (once; a later run finds it made), writes the function's descriptors,
// then binds the gadget to the first device controller: the adapter is plugged in. Unbinding
// it (an empty line to the gadget's UDC) unplugs the adapter. Runs until a signal ends it; exit
// 1 when the gadget cannot be made, 2 on a wrong command line.
#include "chip_model.h"
#include "device_line.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

const std::string kConfigfs = "/sys/kernel/config";
const std::string kGadgets = kConfigfs + "/usb_gadget/";

bool write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool write_attribute(const std::string &path, const std::string &value)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0 && write_all(fd, value + "\n");
    if (!written)
        perror(("chip_gadget: " + path).c_str());
    if (fd >= 0)
        close(fd);
    return written;
}

bool make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    perror(("chip_gadget: mkdir " + path).c_str());
    return false;
}

std::string hex4(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The gadget in configfs: the chip's IDs and strings, one configuration, one FunctionFS
// function named after the chip, which this program then plays at /dev/ffs-CHIP.
bool make_gadget(const chip::Chip &chip, const std::string &gadget)
{
    if (access((kConfigfs + "/usb_gadget").c_str(), F_OK) != 0 &&
        mount("none", kConfigfs.c_str(), "configfs", 0, nullptr) != 0) {
        perror("chip_gadget: mount configfs");
        return false;
    }
    if (access(gadget.c_str(), F_OK) == 0)
        return true;
    const std::string function = "functions/ffs." + std::string(chip.name);
    return make_dir(gadget) && write_attribute(gadget + "/idVendor", hex4(chip.vendor)) &&
           write_attribute(gadget + "/idProduct", hex4(chip.product)) &&
           write_attribute(gadget + "/bcdDevice", hex4(chip.device_release)) &&
           make_dir(gadget + "/strings/0x409") &&
           write_attribute(gadget + "/strings/0x409/manufacturer", chip::kManufacturer) &&
           write_attribute(gadget + "/strings/0x409/product", chip.product_string) &&
           write_attribute(gadget + "/strings/0x409/serialnumber", chip.serial) &&
           make_dir(gadget + "/configs/c.1") && make_dir(gadget + "/" + function) &&
           (symlink((gadget + "/" + function).c_str(),
                    (gadget + "/configs/c.1/ffs." + chip.name).c_str()) == 0 ||
            errno == EEXIST);
}

void put16(std::string &out, unsigned value)
{
    out += static_cast<char>(value & 0xffu);
    out += static_cast<char>(value >> 8 & 0xffu);
}

void put32(std::string &out, std::uint32_t value)
{
    put16(out, value & 0xffffu);
    put16(out, value >> 16);
}

// One speed's interface and endpoint descriptors: a vendor-class interface, the endpoints
// numbered in the chip's order. Full speed packets are 64 bytes, high speed bulk ones 512.
std::string interface_descriptors(const chip::Chip &chip, bool high_speed)
{
    std::string out;
    out += {9,
            USB_DT_INTERFACE,
            0,
            0,
            static_cast<char>(chip.endpoints.size()),
            static_cast<char>(USB_CLASS_VENDOR_SPEC),
            0,
            0,
            0};
    unsigned number = 1;
    for (chip::Endpoint endpoint : chip.endpoints) {
        bool interrupt = endpoint == chip::Endpoint::interrupt_in;
        bool in = endpoint != chip::Endpoint::bulk_out;
        out += {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT,
                static_cast<char>(number++ | (in ? USB_DIR_IN : USB_DIR_OUT)),
                static_cast<char>(interrupt ? USB_ENDPOINT_XFER_INT : USB_ENDPOINT_XFER_BULK)};
        put16(out, interrupt ? 16 : high_speed ? 512 : 64);
        out += static_cast<char>(interrupt ? (high_speed ? 4 : 1) : 0);
    }
    return out;
}

// The function's descriptors (the v2 layout, full and high speed) and its strings (none), as
// ep0 takes them before the function can be bound.
bool write_descriptors(int ep0, const chip::Chip &chip)
{
    std::string full = interface_descriptors(chip, false);
    std::string high = interface_descriptors(chip, true);
    std::string body;
    put32(body, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    put32(body, 1 + static_cast<std::uint32_t>(chip.endpoints.size()));
    put32(body, 1 + static_cast<std::uint32_t>(chip.endpoints.size()));
    body += full + high;
    std::string descriptors;
    put32(descriptors, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(descriptors, 8 + static_cast<std::uint32_t>(body.size()));
    descriptors += body;
    std::string strings;
    put32(strings, FUNCTIONFS_STRINGS_MAGIC);
    put32(strings, 16);
    put32(strings, 0);
    put32(strings, 0);
    return write_all(ep0, descriptors) && write_all(ep0, strings);
}

// The first device controller the kernel has (dummy_hcd's, dummy_udc.0).
std::string first_udc()
{
    struct dirent **entries = nullptr;
    int count = scandir(
        "/sys/class/udc", &entries,
        [](const struct dirent *entry) { return entry->d_name[0] != '.' ? 1 : 0; }, alphasort);
    std::string name = count > 0 ? entries[0]->d_name : "";
    for (int k = 0; k < count; k++)
        free(entries[k]);
    free(static_cast<void *>(entries));
    return name;
}

// The simulated device on the bulk endpoints: one thread reads what the host sends, another
// sends the device's answers. Each write to the IN endpoint is one short packet (63 bytes at
// most, under either speed's packet size), which ends the host's read at once.
class BulkLine {
public:
    BulkLine(int from_host, int to_host, int wire, std::size_t read_limit)
        : from_host_(from_host), to_host_(to_host), wire_(wire), read_limit_(read_limit)
    {
    }
    void start()
    {
        std::thread([this] { read_loop(); }).detach();
        std::thread([this] { write_loop(); }).detach();
    }

private:
    void read_loop();
    void write_loop();

    int from_host_, to_host_, wire_;
    std::size_t read_limit_;
    std::mutex mutex_;
    std::condition_variable answers_;
    simdevice::DeviceLine line_;
};

void BulkLine::read_loop()
{
    // After a failure other than the unplug, a pause before the next read: no spin.
    static const struct timespec kPause = {0, 10000000};
    char chunk[4096];
    for (;;) {
        std::size_t room;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            room = read_limit_ - line_.wire().size();
            if (line_.device().muted())
                room = 0;
        }
        if (room == 0) {
            pause();
            continue;
        }
        // The endpoint's reads come in whole packets: a buffer of 4096 takes any of them.
        ssize_t got = read(from_host_, chunk, sizeof chunk);
        if (got <= 0) {
            // Unplugged (ESHUTDOWN): the next read waits until the host configures us again.
            if (got < 0 && errno != EINTR && errno != ESHUTDOWN)
                nanosleep(&kPause, nullptr);
            continue;
        }
        std::size_t taken = std::min(static_cast<std::size_t>(got), room);
        write_all(wire_, std::string(chunk, taken));
        std::lock_guard<std::mutex> lock(mutex_);
        line_.received(chunk, taken);
        answers_.notify_one();
    }
}

void BulkLine::write_loop()
{
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        perror("chip_gadget: pipe2");
        return;
    }
    fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
    for (;;) {
        {
            // DeviceLine hands its bytes to a descriptor: a pipe, read back a packet at a time.
            std::unique_lock<std::mutex> lock(mutex_);
            answers_.wait(lock, [this] { return line_.waiting() > 0; });
            line_.write_to(pipe_ends[1]);
        }
        char packet[63];
        ssize_t got;
        // The lock went with its block above; the analyzer does not see the unique_lock's end.
        // NOLINTNEXTLINE(clang-analyzer-unix.BlockInCriticalSection)
        while ((got = read(pipe_ends[0], packet, sizeof packet)) > 0)
            // Unplugged (ESHUTDOWN): the packet is lost with the line.
            if (!write_all(to_host_, std::string(packet, static_cast<std::size_t>(got))) &&
                errno != ESHUTDOWN)
                perror("chip_gadget: writing to the host");
    }
}

// Control requests, answered by the chip's model and kept in the record with what they told.
class Control {
public:
    Control(const chip::Chip &chip, int ep0, int record) : chip_(chip), ep0_(ep0), record_(record)
    {
    }
    // Reads ep0's events until it fails.
    void serve();

private:
    void setup(const struct usb_ctrlrequest &request);
    void note(const std::string &line) const { write_all(record_, line + "\n"); }

    const chip::Chip &chip_;
    int ep0_, record_;
    chip::State state_;
};

// A read of ep0 waits for the next event holding the function's lock, and some kernels' unbind
// (Debian's 6.1.0-50: functionfs_unbind) takes that lock before it wakes the reader: an unplug
// (the UDC unbound) would then wait for good. Waiting in poll, which takes the lock only to look,
// lets the unbind through, and its events are read next.
void Control::serve()
{
    struct usb_functionfs_event events[4];
    for (;;) {
        struct pollfd ready = {ep0_, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
            perror("chip_gadget: waiting for ep0");
            return;
        }
        ssize_t got = read(ep0_, events, sizeof events);
        if (got < 0 && (errno == EINTR || errno == EIDRM))
            continue; // a signal, or a request the host gave up on
        if (got <= 0) {
            perror("chip_gadget: reading ep0");
            return;
        }
        for (std::size_t k = 0; k < static_cast<std::size_t>(got) / sizeof events[0]; k++) {
            const char *names[] = {"bind",  "unbind",  "enable", "disable",
                                   "setup", "suspend", "resume"};
            if (events[k].type == FUNCTIONFS_SETUP)
                setup(events[k].u.setup);
            else if (events[k].type < sizeof names / sizeof names[0])
                note(std::string("event ") + names[events[k].type]);
        }
    }
}

void Control::setup(const struct usb_ctrlrequest &request)
{
    chip::Setup setup{request.bRequestType, request.bRequest, le16toh(request.wValue),
                      le16toh(request.wIndex), le16toh(request.wLength)};
    if (setup.in()) {
        std::optional<std::string> answer = chip_.answer(state_, setup);
        if (!answer) {
            note("IN " + chip::describe(setup, "") + " stalled");
            ssize_t stalled = read(ep0_, nullptr, 0);
            (void)stalled;
            return;
        }
        note("IN " + chip::describe(setup, *answer));
        bool answered = answer->empty() ? write(ep0_, "", 0) == 0 : write_all(ep0_, *answer);
        if (!answered)
            perror("chip_gadget: answering on ep0");
        return;
    }
    std::string data(setup.length, '\0');
    ssize_t got = read(ep0_, data.data(), data.size());
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    note("OUT " + chip::describe(setup, data));
    for (const std::string &told : chip_.take(state_, setup, data))
        note("told " + told);
}

int open_or_fail(const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        perror(("chip_gadget: " + path).c_str());
    return fd;
}

// The endpoint file of the chip's first endpoint of that kind: ep1 is the first in the
// descriptors.
std::string endpoint_file(const chip::Chip &chip, const std::string &function, chip::Endpoint kind)
{
    for (std::size_t k = 0; k < chip.endpoints.size(); k++)
        if (chip.endpoints[k] == kind)
            return function + "/ep" + std::to_string(k + 1);
    return "";
}

int play(const chip::Chip &chip, const char *wire_path, const char *record_path,
         std::size_t read_limit)
{
    const std::string gadget = kGadgets + chip.name;
    const std::string function = std::string("/dev/ffs-") + chip.name;
    if (!make_gadget(chip, gadget) || !make_dir(function))
        return 1;
    if (access((function + "/ep0").c_str(), F_OK) != 0 &&
        mount(chip.name, function.c_str(), "functionfs", 0, nullptr) != 0) {
        perror(("chip_gadget: mount functionfs at " + function).c_str());
        return 1;
    }
    int ep0 = open_or_fail(function + "/ep0", O_RDWR);
    if (ep0 < 0 || !write_descriptors(ep0, chip)) {
        perror("chip_gadget: writing the descriptors to ep0");
        return 1;
    }
    int from_host = open_or_fail(endpoint_file(chip, function, chip::Endpoint::bulk_out), O_RDWR);
    int to_host = open_or_fail(endpoint_file(chip, function, chip::Endpoint::bulk_in), O_RDWR);
    int wire = open_or_fail(wire_path, O_WRONLY | O_CREAT | O_TRUNC);
    int record = open_or_fail(record_path, O_WRONLY | O_CREAT | O_TRUNC);
    std::string udc = first_udc();
    if (from_host < 0 || to_host < 0 || wire < 0 || record < 0)
        return 1;
    if (udc.empty() || !write_attribute(gadget + "/UDC", udc)) {
        fprintf(stderr, "chip_gadget: no device controller to bind %s to\n", chip.name);
        return 1;
    }
    BulkLine line(from_host, to_host, wire, read_limit);
    line.start();
    Control(chip, ep0, record).serve();
    return 1;
}

} // namespace

// main's parameters as C++ gives them; cppcheck would have argv a const array.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
    const chip::Chip *chip = argc >= 4 && argc <= 5 ? chip::find_chip(argv[1]) : nullptr;
    if (chip == nullptr) {
        fputs("usage: chip_gadget cp210x|ch341|pl2303 WIRE RECORD [READ_LIMIT]\n", stderr);
        return 2;
    }
    std::size_t read_limit = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : ~std::size_t{0};
    return play(*chip, argv[2], argv[3], read_limit);
}
