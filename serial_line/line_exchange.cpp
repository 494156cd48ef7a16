// Both directions of traffic on the port: one command line out, the device's lines in.
#include "interrupted.h"
#include "report.h"
#include "serial_line.h"
#include "write_whole.h"

#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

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

static char stdout_buffer[BUFSIZ];
static bool stdout_buffered;

void stdout_to_buffer()
{
    // Fully buffered even on a terminal, into a buffer of ours: what was printed leaves at each
    // flush, which comes before every wait on the port, so a pipe, a file and a terminal all see
    // each line before ttycmd blocks, and the interrupt key loses nothing. Between two flushes
    // ttycmd prints a few hundred bytes at most, so stdio never writes this buffer out itself.
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    stdout_buffered = true;
}

// Standard output that cannot take what was printed (a full disk, a pipe nobody reads with
// SIGPIPE ignored) ends the run at once, as cat does: going on would send the next command, or
// read the device's data and throw it away.
[[noreturn]] static void stdout_failed(int error)
{
    report_error(error, "writing standard output failed");
    _exit(1);
}

void flush_stdout()
{
    // The printed text waits at the start of stdout_buffer; it is written here rather than by
    // fflush, which drops what a failed or EAGAIN write left behind. Without stdout_to_buffer
    // (a test of the port calls alone) stdio's own buffer is flushed as usual.
    std::size_t pending = __fpending(stdout);
    if (pending == 0)
        return;
    if (!stdout_buffered) {
        if (fflush(stdout) != 0)
            stdout_failed(errno);
        return;
    }
    if (!write_whole(STDOUT_FILENO, stdout_buffer, pending))
        stdout_failed(errno);
    __fpurge(stdout);
}

int finish_stdout(int status)
{
    flush_stdout();
    return status;
}

int writeport(int port, char *command)
{
    std::size_t length = strlen(command);
    command[length] = '\n';
    command[length + 1] = '\0';

    flush_stdout();
    bool written = write_whole(port, command, length + 1);

    printf("lenght:0x%x\n", static_cast<unsigned>(length));
    if (!written) {
        flush_stdout();
        report_text("write failed!\n", 14);
        return 0;
    }
    return 1;
}

// Prints one read as puts would, its text up to the first zero byte and one newline more, but
// in one write straight from buf, the newline standing in the terminator's place meanwhile:
// no copy into stdio's buffer and no flush, which keeps a flood of lines as cheap as cat.
static void print_read()
{
    std::size_t length = strlen(buf);
    buf[length] = '\n';
    if (!write_whole(STDOUT_FILENO, buf, length + 1))
        stdout_failed(errno);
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

int PrintReceivedData()
{
    while (STOP == 0) {
        flush_stdout();
        res = static_cast<int>(retry_interrupted([] { return read(fd, buf, kReadMax); }));
        int read_error = errno;
        if (res <= 0 && hung_up()) {
            // The read that was waiting when the line went away fails with EIO; later ones
            // return 0. Either way the device is gone and nothing more will come.
            flush_stdout();
            report("%s: device gone (the line hung up)", kPort);
            return 0;
        }
        if (res < 0) {
            // A real adapter may fail a read with EIO a moment before its line shows POLLHUP;
            // that run ends here, with the read's error text, still status 1. A pty shows the
            // hang-up at once, so no test here can open that window.
            flush_stdout();
            report_error(read_error, "reading %s failed", kPort);
            return 0;
        }
        buf[res] = 0;
        print_read();
        if (res == 0)
            wait_for_input();
        if (buf[0] == '\n')
            Timeout -= 1.0;
        if (Timeout <= 1.0) {
            printf(" count %f\n", Timeout);
            STOP = 1;
        }
    }
    return 1;
}
