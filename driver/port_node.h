// What stands at /dev/ttyUSB1, and why it cannot be opened: the pieces the driver's checks and a
// failed open's explanation share.
//
//   kModeText                    the size of mode_text's buffer.
//   mode_text(mode, text)        "crw-rw----", as ls shows a node's type and mode: the type
//                                letter is c, b, -, d, p (FIFO), s (socket) or l (link).
//   name_port_node(node)         one line on standard error naming what is at /dev/ttyUSB1
//                                when it is not a terminal: a regular file (with what to do
//                                about it), a FIFO, a socket, a directory, another device, or
//                                (node from lstat) a link that leads to no file.
//   make_printable(text, length)  text made safe for the user's terminal, in place: control
//                                characters (C0, DEL, C1 as a byte or in UTF-8) become '?',
//                                other UTF-8 is kept whole. Returns the new length.
//   list_serial_ports()          one line: the USB serial ports the kernel has, sorted, each as
//                                its adapter names itself, or that the kernel has ttyUSB1 but
//                                its node is missing, or that no adapter is present.
//   explain_permission(node)     one line: what keeps this user from opening the node (a mount
//                                without device access, an access control list, a group not
//                                mapped into this user namespace, the node's group and mode).
#pragma once

#include <sys/stat.h>

#include <cstddef>

constexpr std::size_t kModeText = 12; // ten letters, an ACL's '+' and the terminator

void mode_text(mode_t mode, char (&text)[kModeText]);
void name_port_node(const struct stat &node);
std::size_t make_printable(char *text, std::size_t length);
void list_serial_ports();
void explain_permission(const struct stat &node);
