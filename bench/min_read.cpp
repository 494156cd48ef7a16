// min_read: the least a program can do to print what a canonical port delivers, for the
// instruction figure: one read of at most 512 bytes, one write of what it returned, until a read
// returns 0 (the end-of-file byte 0x04 at the start of a line, as for cat). The port is in
// ttycmd's line mode already. Built with ttycmd's flags, it shows what the C library's read and
// write wrappers cost per line, below which no reader of the line can go.
#include <fcntl.h>
#include <unistd.h>

int main()
{
    int port = open("/dev/ttyUSB1", O_RDONLY | O_NOCTTY);
    if (port < 0)
        return 1;
    char line[512];
    ssize_t got = 0;
    while ((got = read(port, line, sizeof line)) > 0)
        if (write(STDOUT_FILENO, line, static_cast<size_t>(got)) != got)
            return 1;
    return got == 0 ? 0 : 1;
}
