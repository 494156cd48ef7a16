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
    return sent_ < outgoing_.size() ? POLLIN | POLLOUT : POLLIN;
}

bool AdapterPump::service(short revents)
{
    if (!open_)
        return false;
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
    for (;;) {
        ssize_t got = read(socket_, bytes, sizeof bytes);
        if (got > 0) {
            std::size_t n = static_cast<std::size_t>(got);
            wire_.append(bytes, n);
            segment_.append(bytes, n);
            std::string answer = device_.receive(bytes, n);
            if (answering_)
                outgoing_ += answer;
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
    while (sent_ < outgoing_.size()) {
        ssize_t put = write(socket_, outgoing_.data() + sent_, outgoing_.size() - sent_);
        if (put > 0) {
            sent_ += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        break; // The socket is full (EAGAIN) or gone; poll says when it takes more.
    }
    if (sent_ == outgoing_.size()) {
        outgoing_.clear();
        sent_ = 0;
    }
}

void AdapterPump::set_answering(bool on)
{
    answering_ = on;
    if (!on) {
        outgoing_.clear();
        sent_ = 0;
    }
}

std::string AdapterPump::take_segment()
{
    std::string taken;
    taken.swap(segment_);
    device_ = simdevice::Device();
    return taken;
}

std::size_t AdapterPump::lines_in_segment(const std::string &prefix) const
{
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t end = segment_.find('\n'); end != std::string::npos;
         start = end + 1, end = segment_.find('\n', start))
        if (end - start >= prefix.size() && segment_.compare(start, prefix.size(), prefix) == 0)
            count++;
    return count;
}
