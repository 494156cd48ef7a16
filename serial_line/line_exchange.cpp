// Both directions of traffic on the port: one command line out, the device's lines in.
#include "interrupted.h"
#include "serial_line.h"

#include <poll.h>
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

void stdout_to_buffer()
{
    // Fully buffered even on a terminal: what was printed leaves in one write at each flush,
    // which comes before every wait on the port, so a pipe, a file and a terminal all see each
    // line before ttycmd blocks, and the interrupt key loses nothing.
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
}

// The first error met writing standard output (a full disk, say), kept for finish_stdout.
static int stdout_error;

void flush_stdout()
{
    if (fflush(stdout) != 0 && stdout_error == 0)
        stdout_error = errno;
}

int finish_stdout(int status)
{
    flush_stdout();
    if (stdout_error == 0)
        return status;
    fprintf(stderr, "ttycmd: writing standard output failed: %s\n", strerror(stdout_error));
    return 1;
}

// Everything goes out in one write unless the far end's queue is full and a signal cuts the
// wait short; then the write takes only part, and the rest follows. Only an error (EIO after a
// hang-up, ENOSPC on a full disk) fails: false, with errno telling which.
static bool write_all(int to, const char *text, std::size_t length)
{
    while (length > 0) {
        ssize_t written = retry_interrupted([&] { return write(to, text, length); });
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

int writeport(int port, char *command)
{
    std::size_t length = strlen(command);
    command[length] = '\n';
    command[length + 1] = '\0';

    flush_stdout();
    bool written = write_all(port, command, length + 1);

    printf("lenght:0x%x\n", static_cast<unsigned>(length));
    if (!written) {
        flush_stdout();
        fwrite("write failed!\n", 1, 14, stderr);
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
    if (!write_all(STDOUT_FILENO, buf, length + 1) && stdout_error == 0)
        stdout_error = errno;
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
            fputs("ttycmd: /dev/ttyUSB1: device gone (the line hung up)\n", stderr);
            return 0;
        }
        if (res < 0) {
            flush_stdout();
            fprintf(stderr, "ttycmd: reading /dev/ttyUSB1 failed: %s\n", strerror(read_error));
            return 0;
        }
        buf[res] = 0;
        print_read();
        if (buf[0] == '\n')
            Timeout -= 1.0;
        if (Timeout <= 1.0) {
            printf(" count %f\n", Timeout);
            STOP = 1;
        }
    }
    return 1;
}
