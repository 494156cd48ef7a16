// The lines after a failed open or a refused port: what stands in the way, and what the user can
// do about it. Each is said of the node the open met, looked up once and handed down.
#include "port_trouble.h"

#include "port_trouble/own_terminal.h"
#include "port_trouble/permission.h"
#include "port_trouble/port_listing.h"
#include "port_trouble/port_node.h"
#include "report.h"
#include "serial_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The node at the port's path, reached with O_PATH: that opens no device and needs no
// permission on the node itself, only the search of the folders that stat needs as well.
struct Node {
    int at = -1;
    struct stat stat = {};
    bool there = false;

    explicit Node(int flags)
    {
        at = open(kPort, O_PATH | O_CLOEXEC | flags);
        there = at >= 0 && fstat(at, &stat) == 0;
    }
    ~Node()
    {
        if (at >= 0)
            close(at);
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
};

} // namespace

void explain_open_failure(int error)
{
    Node node(0);
    // Whatever the error (a stray file left by root is EACCES for a user, a socket ENXIO), a
    // path that holds no character device is named for what it is.
    if (node.there && !S_ISCHR(node.stat.st_mode)) {
        name_port_node(node.stat);
        return;
    }
    // A link to a port that is gone, or to itself: said first, then the ports there are.
    if (!node.there && (error == ENOENT || error == ELOOP)) {
        Node link(O_NOFOLLOW);
        if (link.there && S_ISLNK(link.stat.st_mode))
            name_port_node(link.stat, link.at);
    }
    if (error == ENOENT) {
        list_serial_ports();
    } else if (error == EACCES && node.there) {
        explain_permission(node.stat, node.at);
    } else if (error == EBUSY) {
        report("another program holds %s exclusively; end it, or wait until it closes the port",
               kPort);
    } else if ((error == ENXIO || error == EIO) && node.there) {
        // A node made for an adapter since unplugged (a container's /dev keeps it) has no
        // driver behind it, or one whose port is gone.
        report("%s (character device %u:%u) is there, but no device answers it: the adapter it "
               "was made for is gone; plug it in again (in a container, pass it in anew)",
               kPort, major(node.stat.st_rdev), minor(node.stat.st_rdev));
    }
}

// /dev/null or a FIFO at the port's path read and write without complaint. Only a terminal has
// a line mode, so anything else is refused before a byte is written to it; so is the terminal
// ttycmd itself runs on. Both are judged on the one fstat of the open port.
bool port_refused(int port)
{
    struct stat opened = {};
    if (fstat(port, &opened) != 0)
        opened = {};
    if (!isatty(port)) {
        name_port_node(opened);
        return true;
    }
    return refuse_own_terminal(opened);
}
