/*
 * Carries bytes between the socket and the simulated line for a poll loop: events() says what to
 * wait for, service() reads the socket empty before it writes, and once a read ends or fails,
 * open_ stays false and both do nothing more.
 */
#include "adapter_pump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

AdapterPump::AdapterPump(int socket) : socket_(socket)
{
}

AdapterPump::~AdapterPump()
{
    close(socket_);
}

short AdapterPump::events() const
{
    if (!open_)
        return 0;
    return line_.waiting() > 0 ? POLLIN | POLLOUT : POLLIN;
}

bool AdapterPump::service(short revents)
{
    if (!open_)
        return false;
    // A hangup is read too, so bytes still buffered reach the line before read returns 0.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_all())
        return false;
    if ((revents & POLLOUT) != 0)
        write_some();
    return open_;
}

void AdapterPump::drain()
{
    if (open_)
        read_all();
}

bool AdapterPump::read_all()
{
    char bytes[4096];
    // Leaves only on EAGAIN, end or failure: a blocking socket would hang here.
    for (;;) {
        ssize_t got = read(socket_, bytes, sizeof bytes);
        if (got > 0) {
            line_.received(bytes, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        open_ = false; // QEMU closed its end (or the socket failed): nothing more will come.
        return false;
    }
}

void AdapterPump::write_some()
{
    while (line_.waiting() > 0) {
        ssize_t put = line_.write_to(socket_);
        if (put > 0)
            continue;
        if (put < 0 && errno == EINTR)
            continue;
        break; // The socket is full (EAGAIN) or gone; poll says when it takes more.
    }
}

std::string AdapterPump::take_segment()
{
    // With 10 bytes taken earlier and 14 on the wire now, this returns the last 4 and the next
    // segment starts at 14.
    std::string taken = line_.wire().substr(segment_start_);
    segment_start_ = line_.wire().size();
    line_.reset_device();
    return taken;
}
