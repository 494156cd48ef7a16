// What stands at /dev/ttyUSB1, for a port refused and for a failed open alike.
//
//   PortNode node(flags)         the node at /dev/ttyUSB1, looked up once with O_PATH (and
//                                flags: none for the node a link leads to, O_NOFOLLOW for a
//                                link itself): node.there when it is
//                                there, node.stat its fstat, node.at the descriptor (closed
//                                when node goes), for all that is then said of that node.
//   kModeText                    the size of mode_text's buffer.
//   mode_text(mode, text)        "crw-rw----", as ls shows a node's type and mode: the type
//                                letter is c, b, -, d, p (FIFO), s (socket) or l (link).
//   name_port_node(node, at)     one line on standard error naming what is at /dev/ttyUSB1
//                                when it is not a terminal: a regular file (with what to do
//                                about it), a FIFO, a socket, a directory, another device, or
//                                a link that leads to no file (node the link's own; at its
//                                O_PATH | O_NOFOLLOW descriptor, whose target is named; -1
//                                for a node that is no link).
#pragma once

#include <sys/stat.h>

#include <cstddef>

constexpr std::size_t kModeText = 12; // ten letters, an ACL's '+' and the terminator
// The longest text a mode becomes, as explain_permission shows a node with an access control
// list: a fortified build aborts where a shorter buffer would be overrun.
static_assert(kModeText >= sizeof "crwxrwxrwx+", "kModeText has no room for a mode and its '+'");

// O_PATH opens no device and needs no permission on the node itself, only the search of the
// folders that stat needs as well.
struct PortNode {
    int at = -1;
    struct stat stat = {};
    bool there = false;

    explicit PortNode(int flags = 0);
    ~PortNode();
    PortNode(const PortNode &) = delete;
    PortNode &operator=(const PortNode &) = delete;
};

void mode_text(mode_t mode, char (&text)[kModeText]);
void name_port_node(const struct stat &node, int at = -1);
