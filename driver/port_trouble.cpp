// The lines after a failed open or a refused port: what stands in the way, and what the user can
// do about it. Each is said of the node the open met, looked up once and handed down.
#include "port_trouble.h"

#include "port_trouble/device_numbers.h"
#include "port_trouble/line_discipline.h"
#include "port_trouble/own_terminal.h"
#include "port_trouble/permission.h"
#include "port_trouble/port_listing.h"
#include "port_trouble/port_node.h"
#include "port_trouble/pty_multiplexer.h"
#include "report.h"
#include "serial_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

void explain_open_failure(int error)
{
    PortNode found;
    const struct stat &node = found.stat;
    bool there = found.there;
    // Whatever the error (a stray file left by root is EACCES for a user, a socket ENXIO), a
    // path that holds no character device is named for what it is.
    if (there && !S_ISCHR(node.st_mode)) {
        name_port_node(node);
        return;
    }
    // A link to a port that is gone, or to itself: said first, then the ports there are.
    bool link_at_port = false;
    if (!there && (error == ENOENT || error == ELOOP)) {
        PortNode link(O_NOFOLLOW);
        link_at_port = link.there && S_ISLNK(link.stat.st_mode);
        if (link_at_port)
            name_port_node(link.stat, link.at);
    }
    if (error == ENOENT) {
        list_serial_ports(link_at_port);
    } else if (error == EACCES && there) {
        explain_permission(node, found.at);
    } else if (error == EBUSY) {
        report("another program holds %s exclusively; end it, or wait until it closes the port",
               kPort);
    } else if (error == ENXIO && there && node.st_rdev == makedev(kTtyAuxMajor, 0)) {
        // /dev/tty's number: it opens the process's controlling terminal, and a run without
        // one (a service, setsid) gets ENXIO. No adapter was ever behind it.
        report("%s leads to /dev/tty (character device %u:%u), which opens the controlling "
               "terminal, and ttycmd has none: point %s at the adapter's port",
               kPort, major(node.st_rdev), minor(node.st_rdev), kPort);
    } else if ((error == ENXIO || error == EIO) && there) {
        // A node made for an adapter since unplugged (a container's /dev keeps it) has no
        // driver behind it, or one whose port is gone.
        report("%s (character device %u:%u) is there, but no device answers it: the adapter it "
               "was made for is gone; plug it in again (in a container, pass it in anew)",
               kPort, major(node.st_rdev), minor(node.st_rdev));
    }
}

// /dev/null or a FIFO at the port's path read and write without complaint. Only a terminal has
// a line mode, so anything else is refused before a byte is written to it; so are the pty
// multiplexer, a terminal no device can be behind, and the terminal ttycmd itself runs on. All
// are judged on the one fstat of the open port.
bool port_refused(int port)
{
    struct stat opened = {};
    if (fstat(port, &opened) != 0)
        opened = {};
    if (!is_terminal(port)) {
        name_port_node(opened);
        return true;
    }
    if (refuse_pty_multiplexer(opened))
        return true;
    return refuse_own_terminal(port, opened);
}
