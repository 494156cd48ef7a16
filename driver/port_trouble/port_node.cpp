// Naming what is at the port's path when it is not a serial port.
#include "port_node.h"

#include "printable.h"
#include "report.h"
#include "serial_line.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <climits>

namespace {

char type_letter(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFCHR:
        return 'c';
    case S_IFBLK:
        return 'b';
    case S_IFDIR:
        return 'd';
    case S_IFIFO:
        return 'p';
    case S_IFSOCK:
        return 's';
    case S_IFLNK:
        return 'l';
    default:
        return '-';
    }
}

// Where the link points, as it stands in the link, its control bytes made '?' (whoever made the
// link chose them): read from the link the open met, through its O_PATH descriptor, not from
// whatever the path holds by now.
std::array<char, PATH_MAX> link_target(int link)
{
    std::array<char, PATH_MAX> target{};
    ssize_t got = readlinkat(link, "", target.data(), target.size() - 1);
    target[make_printable(target.data(), got > 0 ? static_cast<std::size_t>(got) : 0)] = 0;
    return target;
}

} // namespace

PortNode::PortNode(int flags)
{
    at = open(kPort, O_PATH | O_CLOEXEC | flags);
    there = at >= 0 && fstat(at, &stat) == 0;
}

PortNode::~PortNode()
{
    if (at >= 0)
        close(at);
}

void mode_text(mode_t mode, char (&text)[kModeText])
{
    text[0] = type_letter(mode);
    const char *letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; bit++)
        text[1 + bit] = (mode & (0400u >> bit)) ? letters[bit] : '-';
    text[10] = 0;
}

// A node left by `echo x > /dev/ttyUSB1` while no adapter was plugged in is a regular file that
// hides the adapter's node: udev cannot make the node while it is there.
void name_port_node(const struct stat &node, int at)
{
    char mode[kModeText];
    mode_text(node.st_mode, mode);
    if (S_ISREG(node.st_mode))
        report("%s is a regular file, not a serial port; it hides the adapter's device node: "
               "remove it (rm %s) and plug the adapter in again",
               kPort, kPort);
    else if (S_ISFIFO(node.st_mode))
        report("%s is a FIFO, not a serial port", kPort);
    else if (S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode))
        report("%s is a %s device (%u:%u) that is not a terminal, not a serial port", kPort,
               S_ISCHR(node.st_mode) ? "character" : "block", major(node.st_rdev),
               minor(node.st_rdev));
    else if (S_ISSOCK(node.st_mode))
        report("%s is a socket (%s), not a serial port", kPort, mode);
    else if (S_ISDIR(node.st_mode))
        report("%s is a directory (%s), not a serial port", kPort, mode);
    else if (S_ISLNK(node.st_mode))
        report("%s is a link (%s) to %s, which leads to no file: point it at the adapter's port",
               kPort, mode, link_target(at).data());
    else
        report("%s is not a terminal, not a serial port", kPort);
}
