// set_line_mode(options): ttycmd's line mode (38400 8N1, XON/XOFF both ways, raw output,
// canonical input without echo or signal characters) written into a termios record read from
// the port. It sets only what the line mode decides; every other bit and control character
// keeps the value the record had. initport applies it; the driver applies it to the record read
// back afterwards to see what the port did not take.
//
// initport_refused: initport's account of the port's answer, for the driver to tell (initport
// itself returns 1 whatever happens): the first of its calls that failed ("tcgetattr",
// "tcsetattr") and that call's errno; call is nullptr when both were done.
#pragma once

#include <termios.h>

void set_line_mode(struct termios &options);

struct RefusedCall {
    const char *call = nullptr;
    int error = 0;
};
extern RefusedCall initport_refused;
