// refuse_own_terminal(port): 1 after one line on standard error when the open port is ttycmd's
// own terminal: /dev/ttyUSB1 a link to /dev/tty, or the terminal that standard input, output
// or error is. 0 for any other terminal.
#pragma once

int refuse_own_terminal(int port);
