// refuse_own_terminal(port, opened): given the open port and its fstat, true after one line on
// standard error when it is ttycmd's own terminal: /dev/ttyUSB1 a link to /dev/tty, the terminal
// that standard input, output or error is, or the terminal that controls ttycmd's session,
// whatever name it was reached by. false for any other terminal.
#pragma once

#include <sys/stat.h>

bool refuse_own_terminal(int port, const struct stat &opened);
