// open_write: the least a program can do for the start-up figure: open /dev/ttyUSB1 as ttycmd
// does and write "CMD\n" in one call. Built with ttycmd's flags, it shows what exec and the
// loader cost on the machine whatever the program does, so ttycmd's start-up can be read
// against both this floor and the shell recipe.
#include <fcntl.h>
#include <unistd.h>

int main()
{
    int port = open("/dev/ttyUSB1", O_RDWR | O_NOCTTY);
    return port >= 0 && write(port, "CMD\n", 4) == 4 ? 0 : 1;
}
