// What ttycmd checks before it opens the port.
#include "checks.h"

#include "report.h"
#include "serial_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Every command must fit the command buffer with the newline and terminator writeport appends.
// They are all checked before the port is opened, so a bad call sends nothing at all.
bool commands_fit(int argc, const char *const argv[])
{
    for (int n = 1; n < argc; n++) {
        std::size_t length = strlen(argv[n]);
        if (length > kCommandMax) {
            report("command %d is %zu bytes long; the limit is %zu bytes", n, length, kCommandMax);
            return false;
        }
    }
    return true;
}

// A cron job or a daemon's child may start with a standard stream closed. open() returns the
// lowest free descriptor, so the port would become standard output (or error), and every
// report and received line would be sent to the device.
// Without /dev/null (a container's /dev without it, a socket bound over it) nothing can take a
// closed stream's place, and the run ends before the port is opened. The message goes to
// standard error, which is open unless it is the stream that was closed; then only the status
// is left to tell.
bool open_standard_streams()
{
    static const char *const names[] = {"standard input", "standard output", "standard error"};
    for (int stream = 0; stream <= 2; stream++) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != stream) {
            report_error(errno, "%s is closed, and /dev/null cannot be opened to take its place",
                         names[stream]);
            return false;
        }
    }
    return true;
}
