// The port's path leading back to the terminal ttycmd runs on.
#include "own_terminal.h"

#include "report.h"
#include "serial_line.h"

#include <sys/stat.h>

namespace {

bool same_terminal(const struct stat &port, const struct stat &other)
{
    return S_ISCHR(other.st_mode) && other.st_rdev == port.st_rdev;
}

} // namespace

// Its line mode would turn off the user's signal keys and echo, and every command would go to
// the user's screen while the replies read are the user's keystrokes. A terminal is the same
// one when its device number is: /dev/tty's own number (5:0) stands for whichever terminal
// controls the process, so /dev/ttyUSB1 bound or linked to /dev/tty shows that number.
bool refuse_own_terminal(const struct stat &opened)
{
    if (!S_ISCHR(opened.st_mode))
        return false;
    const char *what = nullptr;
    struct stat other = {};
    if (stat("/dev/tty", &other) == 0 && same_terminal(opened, other))
        what = "the controlling terminal, /dev/tty";
    static const char *const streams[] = {"standard input", "standard output", "standard error"};
    for (int stream = 0; stream <= 2 && what == nullptr; stream++)
        if (fstat(stream, &other) == 0 && same_terminal(opened, other))
            what = streams[stream];
    if (what == nullptr)
        return false;
    report("%s is ttycmd's own terminal (%s), not a serial port", kPort, what);
    return true;
}
