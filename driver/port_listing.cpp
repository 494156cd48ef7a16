// The serial ports the kernel has, for a failed open that found no node at the port's path: the
// adapter may have come up under another name (ttyUSB0 when it was plugged in first, or ttyACM0
// for a CDC device), or the kernel has the port and /dev lacks its node (a container started
// without the device, a system without udev).
#include "port_node.h"
#include "report.h"
#include "serial_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The listing is one line of at most this many bytes, newline included, written in one go; a
// longer one keeps the entries that fit and says how many more there are.
constexpr std::size_t kLineMax = 2048;
constexpr std::size_t kTailMax = sizeof "; and 18446744073709551615 more\n" - 1; // the longest

struct Line {
    char text[kLineMax];
    std::size_t length;
};

// Appends each piece of text, as far as the line has room.
template <typename... Pieces>
void add(Line &line, const Pieces *...pieces)
{
    for (const char *text : {pieces...}) {
        std::size_t length = strlen(text);
        std::size_t room = sizeof line.text - line.length;
        length = length < room ? length : room;
        memcpy(line.text + line.length, text, length);
        line.length += length;
    }
}

bool continuation(unsigned char byte)
{
    return (byte & 0xc0u) == 0x80u;
}

// The length of the UTF-8 sequence at text, 0 when no whole one starts there.
std::size_t sequence_length(const unsigned char *text, std::size_t left)
{
    unsigned char lead = text[0];
    std::size_t length = lead >= 0xc2u && lead <= 0xdfu   ? 2
                         : lead >= 0xe0u && lead <= 0xefu ? 3
                         : lead >= 0xf0u && lead <= 0xf4u ? 4
                                                          : 0;
    if (length == 0 || length > left)
        return 0;
    for (std::size_t k = 1; k < length; k++)
        if (!continuation(text[k]))
            return 0;
    return length;
}

// The strings come from the adapter itself: C0 controls, DEL and C1 controls (as lone bytes, or
// U+0080 to U+009F in UTF-8) become '?' rather than reach the user's terminal, where 0x9b or
// C2 9B starts an escape sequence as ESC [ does. Other UTF-8 is kept whole. Returns the length.
std::size_t make_printable(char *text, std::size_t length)
{
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    std::size_t out = 0;
    for (std::size_t at = 0; at < length;) {
        std::size_t sequence = sequence_length(bytes + at, length - at);
        if (sequence == 2 && bytes[at] == 0xc2u && bytes[at + 1] <= 0x9fu) {
            bytes[out++] = '?';
            at += 2;
        } else if (sequence > 0) {
            memmove(bytes + out, bytes + at, sequence);
            out += sequence;
            at += sequence;
        } else {
            unsigned char byte = bytes[at++];
            bytes[out++] = byte < 0x20u || (byte >= 0x7fu && byte <= 0x9fu) ? '?' : byte;
        }
    }
    return out;
}

// A sysfs attribute's text without its newline and trailing spaces; "" when it is not there. One
// longer than the buffer is cut after its last whole character.
void read_attribute(const char *path, char *text, std::size_t size)
{
    text[0] = 0;
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    ssize_t got = read(file, text, size - 1);
    char more = 0;
    bool cut = got == static_cast<ssize_t>(size - 1) && read(file, &more, 1) == 1;
    close(file);
    std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (cut) {
        std::size_t lead = length;
        auto *bytes = reinterpret_cast<unsigned char *>(text);
        while (lead > 0 && length - lead < 3 && continuation(bytes[lead - 1]))
            lead--;
        if (lead > 0 && sequence_length(bytes + lead - 1, length - lead + 1) == 0 &&
            bytes[lead - 1] >= 0xc2u)
            length = lead - 1;
    }
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
        length--;
    text[make_printable(text, length)] = 0;
}

constexpr const char *kClassTty = "/sys/class/tty";

bool usb_serial_name(const char *name)
{
    return strncmp(name, "ttyUSB", 6) == 0 || strncmp(name, "ttyACM", 6) == 0;
}

int usb_serial_entry(const struct dirent *entry)
{
    return usb_serial_name(entry->d_name) ? 1 : 0;
}

// ttyACM before ttyUSB, and ttyUSB2 before ttyUSB10.
int port_order(const struct dirent **left_entry, const struct dirent **right_entry)
{
    const char *left = (*left_entry)->d_name;
    const char *right = (*right_entry)->d_name;
    int kind = strncmp(left, right, 6);
    if (kind != 0)
        return kind;
    long left_number = strtol(left + 6, nullptr, 10);
    long right_number = strtol(right + 6, nullptr, 10);
    if (left_number != right_number)
        return left_number < right_number ? -1 : 1;
    return strcmp(left, right);
}

// One port as the kernel reports its adapter. The tty's device is the USB interface (cdc_acm)
// or the usb-serial port below it (ftdi_sio, pl2303, ...); the USB device with the strings is
// the nearest ancestor that has an idVendor.
void describe_port(Line &line, const char *name)
{
    char manufacturer[128] = "";
    char product[128] = "";
    char serial[128] = "";
    char path[PATH_MAX];
    static const char *const kUp[] = {"..", "../..", "../../.."};
    for (const char *up : kUp) {
        snprintf(path, sizeof path, "%s/%s/device/%s/idVendor", kClassTty, name, up);
        if (access(path, F_OK) != 0)
            continue;
        snprintf(path, sizeof path, "%s/%s/device/%s/manufacturer", kClassTty, name, up);
        read_attribute(path, manufacturer, sizeof manufacturer);
        snprintf(path, sizeof path, "%s/%s/device/%s/product", kClassTty, name, up);
        read_attribute(path, product, sizeof product);
        snprintf(path, sizeof path, "%s/%s/device/%s/serial", kClassTty, name, up);
        read_attribute(path, serial, sizeof serial);
        break;
    }
    char driver[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s/device/driver", kClassTty, name);
    ssize_t got = readlink(path, driver, sizeof driver - 1);
    driver[got > 0 ? got : 0] = 0;
    const char *driver_name = strrchr(driver, '/') ? strrchr(driver, '/') + 1 : driver;
    char node[PATH_MAX];
    snprintf(node, sizeof node, "/dev/%s", name);
    bool has_node = access(node, F_OK) == 0;

    // "/dev/ttyUSB0 (FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio)", leaving out
    // what the kernel does not know; "ttyUSB0 (driver pl2303, no /dev/ttyUSB0)" without a node.
    add(line, has_node ? node : name);
    const char *before = " (";
    if (manufacturer[0] || product[0]) {
        add(line, before, manufacturer, manufacturer[0] && product[0] ? " " : "", product);
        before = ", ";
    }
    if (serial[0]) {
        add(line, before, "serial ", serial);
        before = ", ";
    }
    if (driver_name[0]) {
        add(line, before, "driver ", driver_name);
        before = ", ";
    }
    if (!has_node) {
        add(line, before, "no ", node);
        before = ", ";
    }
    if (strcmp(before, ", ") == 0)
        add(line, ")");
}

// Every ttyUSB and ttyACM port the kernel has, in port_order, however many (scandir takes them
// from the heap; free_ports gives them back). 0 when /sys/class/tty cannot be read. Every build
// has 64-bit file offsets, so on 32-bit too the entries' offsets and inode numbers fit.
int usb_serial_ports(struct dirent ***names)
{
    int count = scandir(kClassTty, names, usb_serial_entry, port_order);
    return count > 0 ? count : 0;
}

void free_ports(struct dirent **names, std::size_t ports)
{
    for (std::size_t k = 0; k < ports; k++)
        free(names[k]);
    free(static_cast<void *>(names));
}

// The listing of the ports present, once the kernel's ttyUSB1 is known to be missing only in
// /dev if at all: the line, cut between entries where it must be.
void report_ports(struct dirent **names, std::size_t ports)
{
    Line line{};
    if (ports == 0) {
        add(line, kProgram, ": no USB serial adapter is present\n");
        report_text(line.text, line.length);
        return;
    }
    add(line, kProgram, ": serial ports present: ");
    for (std::size_t k = 0; k < ports; k++) {
        Line entry{};
        describe_port(entry, names[k]->d_name);
        const char *separator = k > 0 ? "; " : "";
        bool last = k + 1 == ports;
        if (line.length + strlen(separator) + entry.length + (last ? 1 : kTailMax) > kLineMax) {
            char more[kTailMax + 1];
            snprintf(more, sizeof more, "; and %zu more", ports - k);
            add(line, more);
            break;
        }
        add(line, separator);
        memcpy(line.text + line.length, entry.text, entry.length);
        line.length += entry.length;
    }
    add(line, "\n");
    report_text(line.text, line.length);
}

// The kernel has the port the open did not find: "188:1" in its dev attribute gives the node.
void report_missing_node(const char *name)
{
    char path[PATH_MAX];
    char numbers[32];
    snprintf(path, sizeof path, "%s/%s/dev", kClassTty, name);
    read_attribute(path, numbers, sizeof numbers);
    char *colon = nullptr;
    char *end = nullptr;
    unsigned long major = strtoul(numbers, &colon, 10);
    unsigned long minor = colon != numbers && *colon == ':' ? strtoul(colon + 1, &end, 10) : 0;
    char make[96] = "";
    if (end != nullptr && end != colon + 1 && *end == 0)
        snprintf(make, sizeof make, " (mknod %s c %lu %lu)", kPort, major, minor);
    report("the kernel has %s, but %s is missing: pass the device in (a container started "
           "without it), or make the node%s",
           name, kPort, make);
}

} // namespace

void list_serial_ports()
{
    struct dirent **names = nullptr;
    std::size_t ports = static_cast<std::size_t>(usb_serial_ports(&names));
    const char *port_name = strrchr(kPort, '/') + 1;
    bool kernel_has_port = false;
    for (std::size_t k = 0; k < ports; k++)
        kernel_has_port = kernel_has_port || strcmp(names[k]->d_name, port_name) == 0;
    if (kernel_has_port)
        report_missing_node(port_name);
    else
        report_ports(names, ports);
    free_ports(names, ports);
}
