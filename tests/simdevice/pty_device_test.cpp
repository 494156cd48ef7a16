// The simulated device on its pty (pty_device.h): what the tests that hold the line rely on.
#include "pty_device.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Bytes the master side holds unread.
int unread_on_master(const simdevice::PtyDevice &device)
{
    int count = 0;
    return ioctl(device.master(), FIONREAD, &count) == 0 ? count : 0;
}

// A test pauses the device and then starts ttycmd, whose commands must stay in the line until
// it resumes. The device's thread may be asleep in poll, reading on, as the pause comes, and
// wake to the pause and to the program's bytes at once: those bytes are not read. Many rounds,
// since the thread's timing decides whether one round meets that moment.
TEST(PausedDevice, ReadsNothingWrittenAfterThePause)
{
    simdevice::PtyDevice device;
    device.start();
    for (int round = 0; round < 2000; round++) {
        const std::size_t before = device.wire().size();
        device.pause_reading(true);
        ASSERT_EQ(write(device.slave(), "x", 1), 1);
        // Either the byte waits at the master, as it should, or the device took it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (unread_on_master(device) == 0 && device.wire().size() == before &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        ASSERT_EQ(device.wire().size(), before) << "read while paused, in round " << round;
        ASSERT_EQ(unread_on_master(device), 1) << "the byte never reached the master";
        device.pause_reading(false);
        ASSERT_TRUE(device.wait_for_wire(before + 1, 60)) << "not read once resumed";
    }
}

} // namespace
