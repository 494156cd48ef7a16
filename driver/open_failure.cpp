// The lines after a failed open: what stands in the way, and what the user can do about it.
#include "checks.h"
#include "port_node.h"
#include "report.h"
#include "serial_line.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

void explain_open_failure(int error)
{
    struct stat node = {};
    bool there = stat(kPort, &node) == 0;
    // Whatever the error (a stray file left by root is EACCES for a user, a socket ENXIO), a
    // path that holds no character device is named for what it is.
    if (there && !S_ISCHR(node.st_mode)) {
        name_port_node(node);
        return;
    }
    // A link to a port that is gone, or to itself: said first, then the ports there are.
    struct stat link = {};
    if (!there && (error == ENOENT || error == ELOOP) && lstat(kPort, &link) == 0 &&
        S_ISLNK(link.st_mode))
        name_port_node(link);
    if (error == ENOENT) {
        list_serial_ports();
    } else if (error == EACCES && there) {
        explain_permission(node);
    } else if (error == EBUSY) {
        report("another program holds %s exclusively; end it, or wait until it closes the port",
               kPort);
    } else if (error == ENXIO && there && node.st_rdev == makedev(TTYAUX_MAJOR, 0)) {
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
