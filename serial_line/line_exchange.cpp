// Both directions of traffic on the port: one command line out, the device's lines in.
#include "interrupted.h"
#include "report.h"
#include "serial_line.h"
#include "standard_output.h"
#include "write_whole.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int fd;

// A canonical read returns at most one line and at most the 512 bytes asked for; a longer line
// arrives over several reads. The 513th byte leaves room for the terminator after a full read.
static constexpr std::size_t kReadMax = 512;
char buf[kReadMax + 1];
int res;
double Timeout = 10000.0;
int STOP = 0;

int writeport(int port, char *command)
{
    std::size_t length = strlen(command);
    command[length] = '\n';
    command[length + 1] = '\0';

    flush_stdout();
    bool written = write_whole(port, command, length + 1);

    fprintf(stdout_stream(), "lenght:0x%x\n", static_cast<unsigned>(length));
    if (!written) {
        flush_stdout();
        report_text("write failed!\n", 14);
        return 0;
    }
    return 1;
}

// Prints one read as puts would, its text up to the first zero byte and one newline more, but
// in one write straight from buf, the newline standing in the terminator's place meanwhile:
// no copy into stdio's buffer, which keeps a flood of lines as cheap as cat. The zero byte is
// looked for among the `count` bytes read and nowhere else (what lies beyond is an older
// read's): a read with none prints them all and is left terminated at `count`; one with a zero
// byte ends at it.
static void print_read(std::size_t count)
{
    const void *zero = memchr(buf, 0, count);
    std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - buf) : count;
    buf[length] = '\n';
    print_straight(buf, length + 1);
    buf[length] = 0;
}

// A port whose adapter was unplugged, or a pty whose far end closed, is hung up: every read
// returns 0 at once, forever. The end-of-file byte 0x04 at the start of a line also makes a read
// return 0, but leaves the port quiet; only a hang-up shows POLLHUP or POLLERR.
static bool hung_up()
{
    struct pollfd port = {fd, POLLIN, 0};
    int ready = retry_interrupted([&] { return poll(&port, 1, 0); });
    return ready > 0 && (port.revents & (POLLHUP | POLLERR)) != 0;
}

// A 0-byte read that is no hang-up: the end-of-file byte 0x04 at the start of a line, or a port
// that another program switched out of canonical mode (raw with VMIN 0 and VTIME 0, as serial
// libraries set it), where every read returns 0 at once. Waiting for input before the next read
// keeps that from spinning; a hang-up meanwhile ends the wait too, and the next read tells.
static void wait_for_input()
{
    struct pollfd port = {fd, POLLIN, 0};
    retry_interrupted([&] { return poll(&port, 1, -1); });
}

// An empty line moves the countdown; true when that ran it out (after the count report).
static bool counted_down()
{
    Timeout -= 1.0;
    if (Timeout > 1.0)
        return false;
    fprintf(stdout_stream(), " count %f\n", Timeout);
    STOP = 1;
    return true;
}

int PrintReceivedData()
{
    // Only the reader sets STOP, and only as it returns: the loop below runs while it is 0.
    if (STOP != 0)
        return 1;
    // What stdout holds now, the commands' echoes and lengths, goes out before the first read,
    // which may wait for ever. Inside the loop every read is printed straight from buf.
    flush_stdout();
    const int port = fd;
    for (;;) {
        ssize_t got = retry_interrupted([&] { return read(port, buf, kReadMax); });
        res = static_cast<int>(got);
        // Every received line takes the one test below; all else is inside it.
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A blocking read says EAGAIN while another program changes the port's line
                // discipline (TIOCSETD, even to the one it has): the kernel sends every waiting
                // reader away for the change. It is a wait, as EAGAIN on standard output is.
                wait_for_input();
                continue;
            }
            int read_error = errno; // before hung_up's poll can change it
            if (hung_up()) {
                // The read that was waiting when the line went away fails with EIO; later ones
                // return 0. Either way the device is gone and nothing more will come.
                flush_stdout();
                report("%s: device gone (the line hung up)", kPort);
                return 0;
            }
            if (got < 0) {
                // A real adapter may fail a read with EIO a moment before its line shows
                // POLLHUP; that run ends here, with the read's error text, still status 1. A pty
                // shows the hang-up at once, so no test here can open that window.
                flush_stdout();
                report_error(read_error, "reading %s failed", kPort);
                return 0;
            }
            // Nothing read: an empty line printed, nothing counted.
            print_read(0);
            wait_for_input();
            continue;
        }
        print_read(static_cast<std::size_t>(got));
        // The countdown moves only on an empty line, so only then can it run out.
        if (buf[0] == '\n' && counted_down())
            return 1;
    }
}
