// PtyDevice: the simulated device (device.h) on the master side of a fresh pseudo-terminal.
// The pty's slave is the port: what a program opens instead of a real adapter.
//
//   PtyDevice dev;             opens a new pty; the device holds the slave open itself too, so
//                              settings made on it stay until the device is gone.
//   dev.slave_path()           "/dev/pts/N", the port to bind at /dev/ttyUSB1.
//   dev.slave()                the device's own descriptor on the slave (to preset settings).
//   dev.master()               the master's descriptor: bytes written to it reach the port at
//                              once, past the device (an XOFF sent before ttycmd starts).
//   dev.line_settings()        the slave's termios, as read from the master side.
//   dev.start()                plays the device on a thread of its own: reads the line at all
//                              times (until MUTE), answers commands. Sends nothing until the
//                              port's echo is off, since a new pty echoes everything back.
//                              Returns once the thread runs its loop, so a fork after it never
//                              copies a lock the thread's start holds.
//   dev.send(bytes)            sends bytes as the device, unasked (same rule on echo).
//   dev.wire()                 every byte the device has read from the line so far.
//   dev.wait_for_wire(n, s)    waits up to s seconds until n bytes were read; true if so.
//   dev.pause_reading(on)      stops (true) or resumes (false) reading the line, as MUTE does;
//                              once it has stopped it, nothing more is read: what the program
//                              writes then stays in the line until it resumes. It waits for
//                              the device's thread, so it is called where that thread runs,
//                              never in a child forked after start().
//   dev.hang_up()              once everything queued is sent and read by the other side,
//                              closes the master: the line hangs up, as an unplugged adapter.
//   dev.stop()                 ends the thread (the destructor does it too).
#pragma once

#include "device_line.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>

namespace simdevice {

class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    const std::string &slave_path() const { return slave_path_; }
    int slave() const { return slave_; }
    int master() const { return master_; }
    struct termios line_settings() const;

    void start();
    void send(const std::string &bytes);
    std::string wire() const;
    bool wait_for_wire(std::size_t bytes, double seconds) const;
    void pause_reading(bool paused);
    void hang_up();
    void stop();

private:
    // What the pump waits for next, decided under the lock.
    struct Step {
        bool done = false;
        bool reading = false;
        bool sending = false;
        bool timed = false; // look again soon: echo still on, or a hang-up waiting to happen
    };

    void pump();
    Step next_step(int &quiet_checks);
    bool hang_up_once_read(int &quiet_checks);
    void take_from_line(char *chunk, std::size_t size);
    void wake();
    bool echo_off() const;

    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string slave_path_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    DeviceLine line_;
    bool paused_ = false;
    bool hang_up_requested_ = false;
    bool hung_up_ = false;
    bool stopping_ = false;
    bool running_ = false;     // the pump's thread is in its loop
    unsigned long rounds_ = 0; // the pump's rounds so far, each begun under the lock
    std::thread thread_;
};

} // namespace simdevice
