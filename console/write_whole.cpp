// Whole writes to the port and to the standard streams.
#include "write_whole.h"

#include "interrupted.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

// A descriptor left non-blocking by whoever started ttycmd (the standard streams share their
// open file with the parent) says EAGAIN when the reader is slow: that is a wait, not a failure.
static void wait_writable(int to)
{
    struct pollfd out = {to, POLLOUT, 0};
    retry_interrupted([&] { return poll(&out, 1, -1); });
}

// Everything goes out in one write unless the far end's queue is full and a signal cuts the
// wait short; then the write takes only part, and the rest follows.
bool write_whole(int to, const char *text, std::size_t length)
{
    while (length > 0) {
        ssize_t written = retry_interrupted([&] { return write(to, text, length); });
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_writable(to);
            continue;
        }
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}
