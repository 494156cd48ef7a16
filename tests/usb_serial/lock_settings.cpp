// lock_settings: locks a port's character size with TIOCSLCKTRMIOS, as some boot scripts lock a
// console's settings, so that a later tcsetattr cannot change it. It runs in the guest, as root
// (guest_init.sh's uart_locked), where busybox has no tool for it.
//
//   lock_settings PORT   the character size (cs5 to cs8) stays as the port has it, for as long
//                        as the port stays open (the kernel forgets the lock at its last close)
//
// Exit 0 when the lock is set; 1 when PORT cannot be opened or locked, 2 on a wrong command line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

// main's parameters as C++ gives them; cppcheck would have argv a const array.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("usage: lock_settings PORT\n", stderr);
        return 2;
    }
    int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The lock is a termios record whose nonzero fields are the ones that may not change.
    struct termios lock = {};
    lock.c_cflag = CSIZE;
    if (port < 0 || ioctl(port, TIOCSLCKTRMIOS, &lock) != 0) {
        perror(argv[1]);
        return 1;
    }
    close(port);
    return 0;
}
