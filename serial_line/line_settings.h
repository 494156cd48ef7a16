// set_line_mode(options): ttycmd's line mode (38400 8N1, XON/XOFF both ways, raw output,
// canonical input without echo or signal characters) written into a termios record read from
// the port. It sets only what the line mode decides; every other bit and control character
// keeps the value the record had. initport applies it; the driver applies it to the record read
// back afterwards to see what the port did not take.
#pragma once

#include <termios.h>

void set_line_mode(struct termios &options);
