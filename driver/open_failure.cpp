// The second line of a failed open: what the user can do about the three troubles met most.
#include "checks.h"
#include "report.h"
#include "serial_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The message is built in one fixed buffer and written in one go; a listing too long for it is
// cut, never overrun.
struct Line {
    char text[2048];
    std::size_t length;
};

// Appends each piece of text, as far as the line has room.
template <typename... Pieces>
void add(Line &line, const Pieces *...pieces)
{
    for (const char *text : {pieces...}) {
        std::size_t length = strlen(text);
        std::size_t room = sizeof line.text - 1 - line.length;
        length = length < room ? length : room;
        memcpy(line.text + line.length, text, length);
        line.length += length;
    }
}

// A sysfs attribute's text without its newline; "" when it is not there. The strings come from
// the adapter itself, so control bytes become '?' rather than reach the user's terminal.
void read_attribute(const char *path, char *text, std::size_t size)
{
    text[0] = 0;
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    ssize_t got = read(file, text, size - 1);
    close(file);
    std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
        length--;
    text[length] = 0;
    for (char *c = text; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = '?';
}

constexpr const char *kClassTty = "/sys/class/tty";
constexpr int kMaxPorts = 64;
constexpr std::size_t kNameMax = 32;

bool usb_serial_name(const char *name)
{
    return (strncmp(name, "ttyUSB", 6) == 0 || strncmp(name, "ttyACM", 6) == 0) &&
           strlen(name) < kNameMax;
}

// ttyACM before ttyUSB, and ttyUSB2 before ttyUSB10.
int port_order(const void *a, const void *b)
{
    const char *left = static_cast<const char *>(a);
    const char *right = static_cast<const char *>(b);
    int kind = strncmp(left, right, 6);
    return kind != 0
               ? kind
               : static_cast<int>(strtol(left + 6, nullptr, 10) - strtol(right + 6, nullptr, 10));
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

    // "/dev/ttyUSB0 (FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio)", leaving out
    // what the kernel does not know.
    add(line, "/dev/", name);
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
    if (strcmp(before, ", ") == 0)
        add(line, ")");
}

// The adapter may have come up under another name (ttyUSB0 when it was plugged in first, or
// ttyACM0 for a CDC device): list what is there.
void list_serial_ports()
{
    int directory = open(kClassTty, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    static char names[kMaxPorts][kNameMax];
    int ports = 0;
    char entries[8192];
    for (;;) {
        ssize_t got = getdents64(directory, entries, sizeof entries);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
            at += entry->d_reclen;
            if (usb_serial_name(entry->d_name) && ports < kMaxPorts)
                strcpy(names[ports++], entry->d_name);
        }
    }
    close(directory);

    Line line{};
    if (ports == 0) {
        add(line, kProgram, ": no USB serial adapter is present\n");
    } else {
        qsort(names, static_cast<std::size_t>(ports), kNameMax, port_order);
        add(line, kProgram, ": serial ports present: ");
        for (int k = 0; k < ports; k++) {
            if (k > 0)
                add(line, "; ");
            describe_port(line, names[k]);
        }
        add(line, "\n");
    }
    report_text(line.text, line.length);
}

// "crw-rw----", as ls shows a node's type and mode.
void mode_text(mode_t mode, char text[11])
{
    text[0] = S_ISCHR(mode) ? 'c' : S_ISBLK(mode) ? 'b' : S_ISDIR(mode) ? 'd' : '-';
    const char *letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; bit++)
        text[1 + bit] = (mode & (0400u >> bit)) ? letters[bit] : '-';
    text[10] = 0;
}

bool in_login_groups(gid_t group)
{
    static gid_t groups[NGROUPS_MAX];
    if (getegid() == group)
        return true;
    int count = getgroups(NGROUPS_MAX, groups);
    for (int k = 0; k < count; k++)
        if (groups[k] == group)
            return true;
    return false;
}

bool listed_member(const struct group &entry, const char *user)
{
    for (char **member = entry.gr_mem; member && *member; member++)
        if (strcmp(*member, user) == 0)
            return true;
    return false;
}

// The login name of uid, kept in text; nullptr where the system knows none.
const char *user_name(uid_t uid, char (&text)[16384])
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, text, sizeof text, &found) != 0 || found == nullptr)
        return nullptr;
    return found->pw_name;
}

// Distributions give serial ports to a group (dialout on Debian) with mode 0660: a user may open
// them once in that group. Group membership is read at login, so someone just added to the group
// still cannot open the port until they log in again.
void explain_permission()
{
    struct stat node {};
    if (stat(kPort, &node) != 0)
        return;
    char mode[11];
    mode_text(node.st_mode, mode);

    static char group_text[16384];
    struct group group_entry {};
    struct group *group = nullptr;
    if (getgrgid_r(node.st_gid, &group_entry, group_text, sizeof group_text, &group) != 0)
        group = nullptr;
    static char user_text[16384];
    const char *user = user_name(getuid(), user_text);

    bool group_may = (node.st_mode & 0060u) == 0060u;
    if (group == nullptr || user == nullptr || !group_may || in_login_groups(node.st_gid)) {
        static char owner_text[16384];
        const char *owner = user_name(node.st_uid, owner_text);
        char owner_id[16];
        char group_id[16];
        snprintf(owner_id, sizeof owner_id, "%u", node.st_uid);
        snprintf(group_id, sizeof group_id, "%u", node.st_gid);
        report("%s is %s (owner %s, group %s)", kPort, mode, owner ? owner : owner_id,
               group ? group->gr_name : group_id);
    } else if (listed_member(*group, user)) {
        report("you are a member of group %s, which %s (%s) belongs to, but this login is not "
               "yet: log in again (or start a shell with newgrp %s)",
               group->gr_name, kPort, mode, group->gr_name);
    } else {
        report("%s (%s) belongs to group %s; as root add yourself to it (adduser %s %s), then "
               "log in again",
               kPort, mode, group->gr_name, user, group->gr_name);
    }
}

} // namespace

void explain_open_failure(int error)
{
    if (error == ENOENT)
        list_serial_ports();
    else if (error == EACCES)
        explain_permission();
    else if (error == EBUSY)
        report("another program holds %s exclusively; end it, or wait until it closes the port",
               kPort);
}
