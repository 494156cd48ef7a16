// closing_wait: how long a close of a serial port may wait for the port's output to drain, the
// closing_wait of TIOCSSERIAL, in hundredths of a second (the kernel's default is 30 s). The
// chips' unplug while writing sets it short: an unplug that fails ttycmd's write before
// usbserial has marked the port disconnected leaves output the gone chip never drains, and the
// close at ttycmd's exit would wait it out in full (chip_scenarios.sh).
//
//   closing_wait PORT CENTISECONDS
//
// Exit 0 once set; 1 when the port cannot be opened or set, 2 on a wrong command line.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// main's parameters as C++ gives them; cppcheck would have argv a const array.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
    if (argc != 3) {
        fputs("usage: closing_wait PORT CENTISECONDS\n", stderr);
        return 2;
    }
    int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct serial_struct serial = {};
    if (port < 0 || ioctl(port, TIOCGSERIAL, &serial) != 0) {
        perror(argv[1]);
        return 1;
    }
    serial.closing_wait = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 10));
    int status = ioctl(port, TIOCSSERIAL, &serial) == 0 ? 0 : 1;
    if (status != 0)
        perror(argv[1]);
    close(port);
    return status;
}
