// ttycmd: send each argument as a line to the device on /dev/ttyUSB1, then print its replies
// until the empty-line countdown ends.
#include "serial_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int i;

// Every command must fit the command buffer with the newline and terminator writeport appends.
// They are all checked before the port is opened, so a bad call sends nothing at all.
static int refuse_overlong(int argc, char *argv[])
{
    for (int n = 1; n < argc; n++) {
        std::size_t length = strlen(argv[n]);
        if (length > kCommandMax) {
            fprintf(stderr, "ttycmd: command %d is %zu bytes long; the limit is %zu bytes\n", n,
                    length, kCommandMax);
            return 1;
        }
    }
    return 0;
}

int main(int argc, char *argv[])
{
    char command[kCommandBufferSize];

    if (refuse_overlong(argc, argv))
        return 1;
    stdout_to_buffer();

    fd = open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        perror("ttycmd: cannot open /dev/ttyUSB1");
        return 1;
    }
    fcntl(fd, F_SETFL, 0);
    initport(fd);

    for (i = 1; i < argc; i++) {
        strcpy(command, argv[i]);
        puts(command);
        if (!writeport(fd, command)) {
            puts("write failed");
            close(fd);
            return finish_stdout(1);
        }
        printf("written:%s\n", command);
    }

    return finish_stdout(PrintReceivedData() ? 0 : 1);
}
