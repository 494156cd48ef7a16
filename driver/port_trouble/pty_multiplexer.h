// The pty multiplexer at the port's path: a terminal, but none that a device can be behind.
//
//   refuse_pty_multiplexer(opened)  true after one line on standard error when the open port
//                                   (its fstat) is the pty multiplexer, /dev/ptmx (5:2);
//                                   false for any other node.
#pragma once

#include <sys/stat.h>

bool refuse_pty_multiplexer(const struct stat &opened);
