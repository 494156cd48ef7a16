// refuse_own_terminal(opened): given the open port's fstat, true after one line on standard error
// when it is ttycmd's own terminal: /dev/ttyUSB1 a link to /dev/tty, or the terminal that
// standard input, output or error is. false for any other terminal.
#pragma once

#include <sys/stat.h>

bool refuse_own_terminal(const struct stat &opened);
