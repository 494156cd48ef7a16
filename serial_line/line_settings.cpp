// The port's line mode: 38400 8N1, XON/XOFF both ways, raw output, canonical input.
#include "line_settings.h"
#include "serial_line.h"

#include <termios.h>

#include <cerrno>

void set_line_mode(struct termios &options)
{
    // Control modes are edited in place: bits not named here (CRTSCTS, HUPCL, ...) keep what
    // the port had, so a line that needs hardware flow control keeps it.
    options.c_cflag |= (CLOCAL | CREAD);
    cfsetispeed(&options, B38400);
    cfsetospeed(&options, B38400);
    options.c_cflag &= ~tcflag_t{PARENB};
    options.c_cflag &= ~tcflag_t{CSTOPB};
    options.c_cflag &= ~tcflag_t{CSIZE};
    options.c_cflag |= CS8;

    // Breaks and bytes with framing or parity errors are dropped; the device's CR arrives as NL,
    // so a CR LF reply reads as its text line and then an empty line. IXOFF lets the terminal
    // layer send XOFF itself when its input queue fills, IXON/IXANY let the device pause us.
    options.c_iflag = IGNBRK | IGNPAR | ICRNL;
    options.c_iflag |= (IXON | IXOFF | IXANY);

    // 0x04 at the start of a line makes a read return 0 bytes. VMIN means nothing in canonical
    // mode, and VINTR nothing without ISIG. VERASE, VKILL, VEOL, VEOL2, VSTART, VSTOP stay.
    options.c_cc[VEOF] = 4;
    // Where VMIN and VEOF share one slot (sparc: VMIN is for non-canonical reads, VEOF for
    // canonical ones), a 0 written there after VEOF would disable the end-of-file byte and take
    // 0x04's meaning away; since VMIN means nothing in canonical mode, it is left alone there.
    if constexpr (VMIN != VEOF)
        options.c_cc[VMIN] = 0;
    options.c_cc[VINTR] = 1;

    // No output processing: the newline leaves as the single byte 0x0A.
    options.c_oflag = 0;

    // Line at a time, no echo back to the device, no signal characters.
    options.c_lflag = ICANON;
}

RefusedCall initport_refused;

static void note_refused(const char *call, int result)
{
    if (result != 0 && initport_refused.call == nullptr)
        initport_refused = {call, errno};
}

int initport(int port)
{
    struct termios options = {};
    // On something that is not a terminal both calls fail and nothing changes (the driver has
    // refused such a port before it gets here; the tests of the port calls alone need not). A
    // terminal under another line discipline (N_NULL) refuses both with EINVAL: the driver reads
    // that in initport_refused and ends the run before anything is sent.
    note_refused("tcgetattr", tcgetattr(port, &options));
    set_line_mode(options);
    // TCSANOW, not TCSADRAIN: ttycmd has written nothing yet, and output another program left
    // queued and held by XOFF would keep TCSADRAIN waiting. A pty holds no unsent output that a
    // drain waits for (its writes go straight to the other side), so no test here can open
    // that window; the usb-serial test uart_held does, on a 16550 whose output is held.
    int set = tcsetattr(port, TCSANOW, &options);
    // glibc's tcsetattr reads the settings back once the kernel has taken them, and fails with
    // EINVAL when the character size, the parity or the receiver bit is not what it asked for:
    // a 16550 whose cs7 is locked with TIOCSLCKTRMIOS. The kernel has set all else then, and
    // the driver's read-back names what the port kept (musl's tcsetattr does not look). Only a
    // port that takes no settings at all refuses to show them too.
    int set_error = errno;
    struct termios taken = {};
    if (set != 0 && set_error == EINVAL && tcgetattr(port, &taken) == 0)
        set = 0;
    errno = set_error;
    note_refused("tcsetattr", set);
    return 1;
}
