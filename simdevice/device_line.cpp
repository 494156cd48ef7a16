#include "device_line.h"

#include <unistd.h>

namespace simdevice {

void DeviceLine::received(const char *bytes, std::size_t n)
{
    wire_.append(bytes, n);
    std::string answer = device_.receive(bytes, n);
    if (!dropping_)
        outgoing_ += answer;
}

ssize_t DeviceLine::write_to(int fd)
{
    ssize_t put = write(fd, outgoing_.data() + sent_, outgoing_.size() - sent_);
    if (put > 0)
        sent_ += static_cast<std::size_t>(put);
    // Floods run to megabytes: drop what is sent now and then, not after every write.
    if (sent_ == outgoing_.size() || sent_ > (1u << 20)) {
        outgoing_.erase(0, sent_);
        sent_ = 0;
    }
    return put;
}

void DeviceLine::drop_answers(bool on)
{
    dropping_ = on;
    if (on) {
        outgoing_.clear();
        sent_ = 0;
    }
}

} // namespace simdevice
