// The serial ports the kernel has, for a failed open that found no node at the port's path: the
// adapter may have come up under another name (ttyUSB0 when it was plugged in first, or ttyACM0
// for a CDC device), or the kernel has the port and /dev lacks its node (a container started
// without the device, a system without udev).
#include "port_listing.h"

#include "printable.h"
#include "report.h"
#include "serial_line.h"
#include "small_file.h"
#include "text_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Appends each piece of text, as far as the line has room.
template <typename... Pieces>
void add(TextLine &line, const Pieces *...pieces)
{
    for (const char *text : {pieces...})
        line.add(text);
}

// A sysfs attribute's text without its newline and trailing spaces; "" when it is not there. One
// longer than the buffer is cut after its last whole character.
void read_attribute(const char *path, char *text, std::size_t size)
{
    bool cut = false;
    ssize_t got = read_small_file(path, text, size, cut);
    std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (cut)
        length = whole_characters(text, length);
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

// The listing's paths and the entry being made, in static storage rather than on the stack: the
// advice must work within the smallest stack the exchange runs in (ulimit -s 16), and these
// take 16 KiB. One port is described at a time, by one thread.
char path[PATH_MAX];
char link_text[PATH_MAX];
char node[PATH_MAX];
TextLine entry(kLineMax);

// One port as the kernel reports its adapter. The tty's device is the USB interface (cdc_acm)
// or the usb-serial port below it (ftdi_sio, pl2303, ...); the USB device with the strings is
// the nearest ancestor that has an idVendor.
void describe_port(TextLine &line, const char *name)
{
    char manufacturer[128] = "";
    char product[128] = "";
    char serial[128] = "";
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
    snprintf(path, sizeof path, "%s/%s/device/driver", kClassTty, name);
    ssize_t got = readlink(path, link_text, sizeof link_text - 1);
    link_text[got > 0 ? got : 0] = 0;
    const char *driver_name = strrchr(link_text, '/') ? strrchr(link_text, '/') + 1 : link_text;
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
// from the heap; free_ports gives them back). -1, with errno, when /sys/class/tty cannot be read
// (no sysfs, as in a chroot, or a folder this user may not read). Every build has 64-bit file
// offsets, so on 32-bit too the entries' offsets and inode numbers fit.
int usb_serial_ports(struct dirent ***names)
{
    return scandir(kClassTty, names, usb_serial_entry, port_order);
}

void free_ports(struct dirent **names, std::size_t ports)
{
    for (std::size_t k = 0; k < ports; k++)
        free(names[k]);
    free(static_cast<void *>(names));
}

// "ttyUSB" or "ttyACM" and a number, as the kernel's drivers name their ports: the only names
// put into a command for the user to run, which a stray name could turn into another command.
bool kernel_port_name(const char *name)
{
    const char *number = name + 6;
    return usb_serial_name(name) && number[0] != 0 &&
           strspn(number, "0123456789") == strlen(number);
}

// The way to reach a port at the fixed path, after the listing: a link now, to the first port
// listed that has its node; a link already at the path, which leads nowhere, is replaced.
// FILES in the manual shows the ways that last: the port's name in /dev/serial/by-id, which
// udev makes of the adapter's strings, and a udev rule by its serial number.
void suggest_link(struct dirent **names, std::size_t ports, bool link_at_port)
{
    for (std::size_t k = 0; k < ports; k++) {
        const char *name = names[k]->d_name;
        snprintf(node, sizeof node, "/dev/%s", name);
        if (!kernel_port_name(name) || access(node, F_OK) != 0)
            continue;
        report("to use /dev/%s now, as root: ln -s%s %s %s; to find it there whatever its "
               "number, link its name in /dev/serial/by-id instead, or add a udev rule by its "
               "serial number (see FILES in ttycmd(1))",
               name, link_at_port ? "f" : "", name, kPort);
        return;
    }
}

// The listing of the ports present, once the kernel's ttyUSB1 is known to be missing only in
// /dev if at all: the line, cut between entries where it must be; then how to reach one.
void report_ports(struct dirent **names, std::size_t ports, bool link_at_port)
{
    TextLine &line = begin_report(kLineMax);
    if (ports == 0) {
        add(line, "no USB serial adapter is present");
        end_report(line);
        return;
    }
    add(line, "serial ports present: ");
    for (std::size_t k = 0; k < ports; k++) {
        entry.restart(kLineMax);
        describe_port(entry, names[k]->d_name);
        const char *separator = k > 0 ? "; " : "";
        bool last = k + 1 == ports;
        if (line.length() + strlen(separator) + entry.length() + (last ? 1 : kTailMax) > kLineMax) {
            char more[kTailMax + 1];
            snprintf(more, sizeof more, "; and %zu more", ports - k);
            add(line, more);
            break;
        }
        add(line, separator);
        line.add(entry.text(), entry.length());
    }
    end_report(line);
    suggest_link(names, ports, link_at_port);
}

// The kernel has the port the open did not find: "188:1" in its dev attribute gives the node.
void report_missing_node(const char *name)
{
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

void list_serial_ports(bool link_at_port)
{
    struct dirent **names = nullptr;
    int count = usb_serial_ports(&names);
    if (count < 0) {
        // Not having looked is not having found none: the adapter may well be there.
        report_error(errno, "cannot read %s, so the serial ports present are not known", kClassTty);
        return;
    }
    std::size_t ports = static_cast<std::size_t>(count);
    const char *port_name = strrchr(kPort, '/') + 1;
    bool kernel_has_port = false;
    for (std::size_t k = 0; k < ports; k++)
        kernel_has_port = kernel_has_port || strcmp(names[k]->d_name, port_name) == 0;
    if (kernel_has_port)
        report_missing_node(port_name);
    else
        report_ports(names, ports, link_at_port);
    free_ports(names, ports);
}
