// The port's path leading back to the terminal ttycmd runs on.
#include "own_terminal.h"

#include "device_numbers.h"
#include "report.h"
#include "serial_line.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Every devpts instance (the host's, each container's) numbers its ptys from 0, so pts/3 of one
// and pts/3 of another share the number 136:3; a pty's node opens only on its own devpts, whose
// st_dev tells the instances apart. Any other terminal's number is the terminal's alone.
bool same_terminal(const struct stat &port, const struct stat &other)
{
    if (!S_ISCHR(other.st_mode) || other.st_rdev != port.st_rdev)
        return false;
    return !pty_slave(port.st_rdev) || other.st_dev == port.st_dev;
}

// The terminal that controls ttycmd's session tells its foreground process group; any other
// terminal refuses (ENOTTY), and a pty's master answers for its slave, whose group must then be
// of this session. This holds whatever name the terminal was reached by, and asking it changes
// nothing, even from the background. (TIOCGSID would say the same, but checkers such as
// valgrind do not know it and warn on standard error.)
bool controls_this_session(int port)
{
    pid_t group = tcgetpgrp(port);
    return group > 0 && getsid(group) == getsid(0);
}

} // namespace

// Its line mode would turn off the user's signal keys and echo, and every command would go to
// the user's screen while the replies read are the user's keystrokes. A terminal is the same
// one when its device number is: /dev/tty's own number (5:0) stands for whichever terminal
// controls the process, so /dev/ttyUSB1 bound or linked to /dev/tty shows that number. The
// controlling terminal reached under its own name (or the streams reaching it through
// /dev/tty, whose number is not the port's) is known by asking the port.
bool refuse_own_terminal(int port, const struct stat &opened)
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
    if (what == nullptr && controls_this_session(port))
        what = "the controlling terminal";
    if (what == nullptr)
        return false;
    report("%s is ttycmd's own terminal (%s), not a serial port", kPort, what);
    return true;
}
