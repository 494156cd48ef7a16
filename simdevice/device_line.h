// DeviceLine: the device's side of one line, as a pump keeps it: every byte the device read from
// the line, the device that answers them, and the answers that wait until the line takes them.
// PtyDevice (a pty's master) and the emulated machine's AdapterPump (QEMU's adapter socket) each
// move the bytes; this is what they both count.
//
//   line.received(bytes, n)   bytes the pump read: kept in wire(), fed to the device, and its
//                             answer queued (unless answers are dropped).
//   line.queue(bytes)         bytes to send unasked.
//   line.waiting()            the queued bytes that have not gone out yet.
//   line.write_to(fd)         one write of the waiting bytes to fd; returns write's result.
//   line.drop_answers(on)     true: answers are thrown away, and the waiting bytes with them (an
//                             unplugged adapter); false: answers are queued again.
//   line.wire()               every byte received.
//   line.device()             the device, for muted() and hang_up_requested().
//   line.reset_device()       a fresh device on the same line, for a new run.
#pragma once

#include "device.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace simdevice {

class DeviceLine {
public:
    void received(const char *bytes, std::size_t n);
    void queue(const std::string &bytes) { outgoing_ += bytes; }
    std::size_t waiting() const { return outgoing_.size() - sent_; }
    ssize_t write_to(int fd);
    void drop_answers(bool on);
    const std::string &wire() const { return wire_; }
    const Device &device() const { return device_; }
    void reset_device() { device_ = Device(); }

private:
    Device device_;
    std::string wire_;
    std::string outgoing_;
    std::size_t sent_ = 0;
    bool dropping_ = false;
};

} // namespace simdevice
