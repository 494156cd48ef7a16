#include "pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace simdevice {

static void fail(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

PtyDevice::PtyDevice()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        fail("posix_openpt");
    char name[64];
    if (ptsname_r(master_, name, sizeof name) != 0)
        fail("ptsname_r");
    slave_path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        fail("open slave");
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        fail("pipe2");
}

PtyDevice::~PtyDevice()
{
    stop();
    for (int descriptor : {master_, slave_, wake_[0], wake_[1]})
        if (descriptor >= 0)
            close(descriptor);
}

struct termios PtyDevice::line_settings() const
{
    // On Linux the master reports the slave's termios: what the program on the port has set.
    struct termios settings = {};
    if (tcgetattr(slave_, &settings) != 0)
        fail("tcgetattr");
    return settings;
}

// A new thread allocates as it starts (its thread-local storage, a sanitizer's own records), and
// a fork meanwhile copies the allocator's lock held: the child's first allocation waits for ever
// (AddressSanitizer's allocator, unlike glibc's, takes no care of a fork). So the device is
// started only when its thread is in its loop, where an idle device allocates nothing.
void PtyDevice::start()
{
    thread_ = std::thread([this] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            running_ = true;
        }
        changed_.notify_all();
        pump();
        {
            std::lock_guard<std::mutex> guard(lock_);
            running_ = false;
        }
        changed_.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return running_; });
}

void PtyDevice::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable())
        thread_.join();
}

void PtyDevice::wake()
{
    char byte = 1;
    ssize_t ignored = write(wake_[1], &byte, 1);
    (void)ignored;
}

void PtyDevice::send(const std::string &bytes)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        line_.queue(bytes);
    }
    wake();
}

// The pump may be in a round that reads on, asleep in poll, and wake to the pause and to the
// program's bytes at once (a test pauses the device, then starts ttycmd): a pause holds once the
// pump has begun its next round, which sees it. What it read before then was on the line before
// this returned.
void PtyDevice::pause_reading(bool paused)
{
    std::unique_lock<std::mutex> guard(lock_);
    paused_ = paused;
    const unsigned long seen = rounds_;
    wake();
    changed_.wait(guard, [&] { return rounds_ != seen || !running_; });
}

void PtyDevice::hang_up()
{
    std::unique_lock<std::mutex> guard(lock_);
    hang_up_requested_ = true;
    wake();
    changed_.wait(guard, [this] { return hung_up_ || stopping_; });
}

std::string PtyDevice::wire() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return line_.wire();
}

bool PtyDevice::wait_for_wire(std::size_t bytes, double seconds) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                             [&] { return line_.wire().size() >= bytes; });
}

bool PtyDevice::echo_off() const
{
    struct termios settings = {};
    return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
}

// Lines the program on the slave has not read yet. Closing the master throws them away, so a
// hang-up waits until this is 0 (and stays 0 a moment). Bytes just written to the master still
// pass through the terminal layer's flip buffers, which a worker thread hands on later (much
// later on a busy machine); a poll of the slave that finds no input first waits for that
// hand-over, so the count after it holds them.
static int unread(int slave)
{
    struct pollfd input = {slave, POLLIN, 0};
    poll(&input, 1, 0);
    int count = 0;
    if (ioctl(slave, FIONREAD, &count) != 0)
        return 0;
    return count;
}

// Called under the lock once nothing is left to send: closes the master when the program on
// the slave has read everything, three checks in a row.
bool PtyDevice::hang_up_once_read(int &quiet_checks)
{
    quiet_checks = unread(slave_) == 0 ? quiet_checks + 1 : 0;
    if (quiet_checks < 3)
        return false;
    close(master_);
    master_ = -1;
    hung_up_ = true;
    changed_.notify_all();
    return true;
}

PtyDevice::Step PtyDevice::next_step(int &quiet_checks)
{
    std::lock_guard<std::mutex> guard(lock_);
    rounds_++;
    changed_.notify_all();
    Step step;
    if (stopping_ || hung_up_) {
        step.done = true;
        return step;
    }
    step.reading = !paused_ && !line_.device().muted();
    bool queued = line_.waiting() > 0;
    step.sending = queued && echo_off();
    bool draining = hang_up_requested_ && !queued;
    step.timed = (queued && !step.sending) || draining;
    step.done = draining && hang_up_once_read(quiet_checks);
    return step;
}

void PtyDevice::take_from_line(char *chunk, std::size_t size)
{
    ssize_t got = read(master_, chunk, size);
    if (got <= 0)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    line_.received(chunk, static_cast<std::size_t>(got));
    if (line_.device().hang_up_requested())
        hang_up_requested_ = true;
    changed_.notify_all();
}

void PtyDevice::pump()
{
    char chunk[65536];
    int quiet_checks = 0;
    for (;;) {
        Step step = next_step(quiet_checks);
        if (step.done)
            return;
        struct pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, 0, 0}};
        if (step.reading)
            fds[1].events |= POLLIN;
        if (step.sending)
            fds[1].events |= POLLOUT;
        if (poll(fds, 2, step.timed ? 5 : -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            while (read(wake_[0], chunk, sizeof chunk) > 0) {
            }
        if (fds[1].revents & POLLIN)
            take_from_line(chunk, sizeof chunk);
        if (fds[1].revents & POLLOUT) {
            std::lock_guard<std::mutex> guard(lock_);
            line_.write_to(master_);
        }
    }
}

} // namespace simdevice
