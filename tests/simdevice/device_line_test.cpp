// The device's side of a line: what it read, what it answered, and what went out when the other
// end takes only part of it at a time.
#include "device_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// The line is a non-blocking pipe of one page, so a write takes at most 4096 bytes.
class DeviceLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(ends_, O_NONBLOCK | O_CLOEXEC), 0);
        fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    }
    void TearDown() override
    {
        for (int end : ends_)
            if (end >= 0)
                close(end);
    }
    void feed(const std::string &bytes) { line.received(bytes.data(), bytes.size()); }
    // Writes and reads until nothing waits: what the other end got.
    std::string deliver()
    {
        std::string got;
        char chunk[8192];
        while (line.waiting() > 0) {
            EXPECT_GT(line.write_to(ends_[1]), 0);
            ssize_t n;
            while ((n = read(ends_[0], chunk, sizeof chunk)) > 0)
                got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

    int ends_[2] = {-1, -1};
    simdevice::DeviceLine line;
};

TEST_F(DeviceLineTest, KeepsTheWireAndSendsTheAnswersAfterWhatWasQueued)
{
    line.queue("hello\n");
    feed("ID\nEC");
    feed("HO x\n");
    EXPECT_EQ(line.wire(), "ID\nECHO x\n");
    EXPECT_EQ(line.waiting(), 6u + 12u + 3u);
    EXPECT_EQ(deliver(), "hello\nTTYSIM 1.0\r\nx\r\n");
}

// FLOOD answers are megabytes, sent a page at a time: nothing lost or sent twice on the way.
TEST_F(DeviceLineTest, ALongAnswerGoesOutWholeOverManyWrites)
{
    feed("FLOOD 40000 63\n");
    std::string one = simdevice::pattern(63) + "\n";
    std::string all;
    for (int n = 0; n < 40000; n++)
        all += one;
    EXPECT_EQ(line.waiting(), all.size());
    EXPECT_TRUE(deliver() == all);
}

// An unplugged adapter: the device still reads (and keeps its state), but nothing goes out.
TEST_F(DeviceLineTest, DroppedAnswersAreGoneAndTheDeviceStillReads)
{
    feed("ID\n");
    line.drop_answers(true);
    EXPECT_EQ(line.waiting(), 0u);
    feed("ECHO lost\nMUTE\n");
    EXPECT_EQ(line.waiting(), 0u);
    EXPECT_TRUE(line.device().muted());
    line.drop_answers(false);
    line.reset_device();
    feed("ECHO back\n");
    EXPECT_EQ(deliver(), "back\r\n");
    EXPECT_EQ(line.wire(), "ID\nECHO lost\nMUTE\nECHO back\n");
}

} // namespace
