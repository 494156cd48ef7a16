// gadget_device: the simulated device (simdevice/device.h) on the device's side of a USB link
// inside the emulated machine: /dev/ttyGS0 of the g_serial gadget, whose host side the kernel's
// cdc_acm binds as /dev/ttyACM0. It runs in the guest (guest_init.sh starts one per scenario).
//
//   gadget_device PORT WIRE [READ_LIMIT]
//     PORT        the gadget's tty, /dev/ttyGS0, which must be raw already as it is opened
//                 (guest_init.sh sets it once, and the gadget's tty driver keeps it): the open
//                 starts the transfers, and bytes the host has waiting (acm_carrier) reach the
//                 tty before this program could set it, where a default echo would send them
//                 back to ttycmd as replies. Refused (exit 1) when it opens with echo or
//                 canonical input on; set raw again all the same.
//     WIRE        gets every byte the device reads, as it reads it. It is made (empty) once the
//                 port is raw, so a script waits for it to know the device is listening.
//     READ_LIMIT  reads that many bytes at most, then keeps the port open without reading: what
//                 the host writes then backs up into its driver and ttycmd's write waits.
//
// Runs until the line hangs up (the gadget unloaded: exit 0) or a signal ends it; exit 1 when
// PORT or WIRE cannot be opened, 2 on a wrong command line.
#include "device_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The port as it was opened: bytes waiting were already taken in this line mode.
bool opened_raw(int port)
{
    struct termios settings = {};
    return tcgetattr(port, &settings) == 0 && (settings.c_lflag & (ECHO | ICANON)) == 0;
}

bool make_raw(int port)
{
    struct termios settings = {};
    if (tcgetattr(port, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(port, TCSANOW, &settings) == 0;
}

bool write_whole(int to, const char *bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t put = write(to, bytes, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// What one look at the port found.
enum class Turn : std::uint8_t { going_on, hung_up, failed };

// One read from the port: to the device, and to the wire file at once.
Turn take_from(int port, int wire, simdevice::DeviceLine &line, std::size_t room)
{
    char chunk[4096];
    ssize_t got = read(port, chunk, room < sizeof chunk ? room : sizeof chunk);
    if (got == 0 || (got < 0 && errno == EIO))
        return Turn::hung_up;
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return Turn::going_on;
    if (got < 0) {
        perror("gadget_device: read");
        return Turn::failed;
    }
    line.received(chunk, static_cast<std::size_t>(got));
    if (!write_whole(wire, chunk, static_cast<std::size_t>(got))) {
        perror("gadget_device: writing the wire file");
        return Turn::failed;
    }
    return Turn::going_on;
}

// Waits for the port, then reads (while under the limit) and sends what the device answered.
Turn step(int port, int wire, simdevice::DeviceLine &line, std::size_t read_limit)
{
    std::size_t room = read_limit - line.wire().size();
    bool reading = room > 0 && !line.device().muted();
    struct pollfd watched = {port, 0, 0};
    watched.events =
        static_cast<short>((reading ? POLLIN : 0) | (line.waiting() > 0 ? POLLOUT : 0));
    if (poll(&watched, 1, -1) < 0) {
        if (errno == EINTR)
            return Turn::going_on;
        perror("gadget_device: poll");
        return Turn::failed;
    }
    // A hung-up tty shows POLLHUP whatever was asked for; nothing more comes or goes.
    if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return Turn::hung_up;
    if ((watched.revents & POLLIN) != 0) {
        Turn turn = take_from(port, wire, line, room);
        if (turn != Turn::going_on)
            return turn;
    }
    if ((watched.revents & POLLOUT) != 0 && line.write_to(port) < 0 && errno == EIO)
        return Turn::hung_up;
    return Turn::going_on;
}

// Reads and answers until the line hangs up: 0 then, 1 on a failure.
int play(int port, int wire, std::size_t read_limit)
{
    simdevice::DeviceLine line;
    Turn turn = Turn::going_on;
    while (turn == Turn::going_on)
        turn = step(port, wire, line, read_limit);
    return turn == Turn::hung_up ? 0 : 1;
}

} // namespace

// main's parameters as C++ gives them; cppcheck would have argv a const array.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
    if (argc < 3 || argc > 4) {
        fputs("usage: gadget_device PORT WIRE [READ_LIMIT]\n", stderr);
        return 2;
    }
    std::size_t read_limit = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : ~std::size_t{0};
    int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool was_raw = port >= 0 && opened_raw(port);
    if (port < 0 || !make_raw(port)) {
        perror(argv[1]);
        return 1;
    }
    if (!was_raw) {
        fprintf(stderr,
                "gadget_device: %s opened with echo or canonical input on, so bytes the host "
                "had waiting may have been echoed back: set it raw before the host writes\n",
                argv[1]);
        return 1;
    }
    int wire = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (wire < 0) {
        perror(argv[2]);
        return 1;
    }
    int status = play(port, wire, read_limit);
    close(wire);
    close(port);
    return status;
}
