// The wait before the close that follows a failed write: why a close must not come too early.
//
// When an adapter is unplugged while ttycmd writes, its bulk transfers fail first and the write
// fails with them; the USB hub notices the device gone a moment later and only then hangs the
// port up (usb_serial_disconnect, tty_port_tty_hangup). A close that starts in between finds the
// port still up with output queued, and waits in tty_wait_until_sent for that output to drain,
// which the gone chip never does: for the port's closing_wait, 30 s by default. Worse, it waits
// holding the tty's lock, which the disconnect's hang-up needs, so the hub's work waits with it
// (a replug meanwhile goes unseen). Once the port is hung up, the close does not wait at all.
// So the close waits for the hang-up first: poll with no events asked returns only on POLLHUP,
// POLLERR or POLLNVAL. A write that failed for another reason, with no hang-up to come, costs
// the bound's wait and closes as before.
#include "hang_up_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

static long long now_ms()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<long long>(now.tv_sec) * 1000) + (now.tv_nsec / 1000000);
}

void wait_for_hang_up(int port)
{
    const long long deadline = now_ms() + kHangUpWaitMs;
    for (long long left = kHangUpWaitMs; left > 0; left = deadline - now_ms()) {
        struct pollfd line = {port, 0, 0};
        int ready = poll(&line, 1, static_cast<int>(left));
        if (ready != -1 || errno != EINTR)
            return;
    }
}
