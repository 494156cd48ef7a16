// The simulated device's command set: what each command makes it send back.
#include "device.h"
#include "fixtures/port_run.h"

#include <gtest/gtest.h>

namespace {

struct Exchange {
    const char *name;
    std::string line;
    std::string reply;
};

const Exchange kExchanges[] = {
    {"Id", "ID\n", "TTYSIM 1.0\r\n"},
    {"Echo", "ECHO hello there\n", "hello there\r\n"},
    {"Empty", "EMPTY 3\n", "\n\n\n"},
    {"Bye", "BYE\n", "bye\r\n" + std::string(9999, '\n')},
    {"Long", "LONG 30\n", "abcdefghijklmnopqrstuvwxyzabcd\n"},
    {"Flood", "FLOOD 2 3\n", "abc\nabc\n"},
    {"Raw", "RAW 410442\n",
     "A\x04"
     "B"},
    {"CrAndFlowBytesAreNotPartOfACommand",
     "I\x13\x11"
     "D\r\n",
     "TTYSIM 1.0\r\n"},
    {"Unknown", "WHAT\n", "ERR WHAT\r\n"},
    {"BadHex", "RAW 4x\n", "ERR RAW 4x\r\n"},
    {"TwoCommandsInOneChunk", "ID\nECHO x\n", "TTYSIM 1.0\r\nx\r\n"},
    {"NothingBeforeTheNewline", "ECHO x", ""},
    // A count or length that is no number, or more than any answer needs, is a bad command
    // like any other: an error line, and the next command is answered.
    {"NegativeCount", "EMPTY -1\nID\n", "ERR EMPTY -1\r\nTTYSIM 1.0\r\n"},
    {"CountBeyondAnyAnswer", "EMPTY 100000000000\nID\n",
     "ERR EMPTY 100000000000\r\nTTYSIM 1.0\r\n"},
    {"NegativeLength", "LONG -5\nID\n", "ERR LONG -5\r\nTTYSIM 1.0\r\n"},
    {"CountBeyondTheLongs", "LONG 99999999999999999999\n", "ERR LONG 99999999999999999999\r\n"},
    {"FloodBeyondAnyAnswer", "FLOOD 1000000 1000000\n", "ERR FLOOD 1000000 1000000\r\n"},
    {"NoNumber", "EMPTY\n", "ERR EMPTY\r\n"},
};

class DeviceAnswers : public testing::TestWithParam<Exchange> {};

TEST_P(DeviceAnswers, Command)
{
    simdevice::Device device;
    EXPECT_EQ(device.receive(GetParam().line.data(), GetParam().line.size()), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Commands, DeviceAnswers, testing::ValuesIn(kExchanges),
                         fixtures::case_name);

TEST(DeviceStates, MuteAndHangUpStopTheCommandsAfterThem)
{
    for (const char *stop : {"MUTE\n", "HANGUP\n"}) {
        simdevice::Device device;
        std::string lines = std::string(stop) + "ID\n";
        EXPECT_EQ(device.receive(lines.data(), lines.size()), "") << stop;
        EXPECT_EQ(device.muted() || device.hang_up_requested(), true) << stop;
    }
}

} // namespace
