// AdapterPump: the simulated device (simdevice/device.h) on the host end of an emulated USB
// serial adapter: the unix socket that QEMU's usb-serial (an FTDI FT232) reads and writes.
//
// QEMU writes what the guest sends to the socket and waits until it is taken, so the pump reads
// the socket whenever it is readable, without a pause; what the device answers waits in the
// pump and goes out only as fast as the socket takes it (the adapter's small buffer fills while
// the guest's driver holds its input back). The device answers commands only: nothing is sent
// unasked, since bytes that arrive before the guest opens the port are dropped by the driver,
// which resets the chip on open.
//
//   AdapterPump pump(fd)   takes a connected, non-blocking socket (and closes it at the end).
//   pump.descriptor()      the socket, for poll.
//   pump.events()          POLLIN, and POLLOUT while answers wait to go out.
//   pump.service(revents)  reads everything there is, answers, writes what the socket takes.
//                          Returns false once QEMU closed the socket.
//   pump.drain()           reads whatever is already in the socket, without waiting.
//   pump.set_answering(b)  false: answers are dropped (and the waiting ones with them), as for
//                          an adapter that was unplugged; true: the device answers again.
//   pump.segment_size()    how many bytes were read since the last take_segment().
//   pump.take_segment()    those bytes, one run's wire; the next run gets a fresh device.
//   pump.wire()            every byte read from the socket.
#pragma once

#include "device_line.h"

#include <cstddef>
#include <string>

class AdapterPump {
public:
    explicit AdapterPump(int socket);
    ~AdapterPump();
    AdapterPump(const AdapterPump &) = delete;
    AdapterPump &operator=(const AdapterPump &) = delete;

    int descriptor() const { return socket_; }
    short events() const;
    bool service(short revents);
    void drain();
    void set_answering(bool on) { line_.drop_answers(!on); }
    std::size_t segment_size() const { return line_.wire().size() - segment_start_; }
    std::string take_segment();
    const std::string &wire() const { return line_.wire(); }

private:
    bool read_all();
    void write_some();

    int socket_;
    bool open_ = true;
    simdevice::DeviceLine line_;
    std::size_t segment_start_ = 0;
};
