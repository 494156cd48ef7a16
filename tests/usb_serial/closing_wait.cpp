// closing_wait: prints how long a close of a serial port may wait for the port's output to
// drain, the closing_wait of TIOCGSERIAL, in hundredths of a second (the kernel's default is
// 30 s; 65535 means no wait, 0 a wait for good). The unplug-while-writing scenarios report it
// beside the time ttycmd took to end after the unplug: a close that waited for the gone device's
// output to drain would take that long (chip_scenarios.sh, driver/hang_up_wait.cpp).
//
//   closing_wait PORT
//
// Exit 0 once printed; 1 when the port cannot be opened or asked, 2 on a wrong command line.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

// main's parameters as C++ gives them; cppcheck would have argv a const array.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("usage: closing_wait PORT\n", stderr);
        return 2;
    }
    int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct serial_struct serial = {};
    if (port < 0 || ioctl(port, TIOCGSERIAL, &serial) != 0) {
        perror(argv[1]);
        return 1;
    }
    close(port);
    printf("%u\n", static_cast<unsigned>(serial.closing_wait));
    return 0;
}
