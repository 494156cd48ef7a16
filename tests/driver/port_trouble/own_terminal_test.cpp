// The port's path leading to ttycmd's own terminal: refused before the line mode is set, which
// would turn off the user's signal keys, and before a byte is written, which would be ttycmd
// talking to itself.
#include "fixtures/port_run.h"
#include "fixtures/transcript.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstdint>

using fixtures::Console;
using fixtures::Ttycmd;

namespace {

enum class Own : std::uint8_t { StandardInput, StandardOutput, StandardError, ControllingTerminal };

struct Terminal {
    const char *name;
    Own own;
    const char *message;
};

const Terminal kTerminals[] = {
    {"StandardInput", Own::StandardInput,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (standard input), not a serial port\n"},
    {"StandardOutput", Own::StandardOutput,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (standard output), not a serial port\n"},
    // The message goes to that terminal, which is the pty: the device reads it, with the
    // pty's own output processing (a newline leaves as CR LF).
    {"StandardError", Own::StandardError,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (standard error), not a serial port\r\n"},
    // /dev/ttyUSB1 is the node of /dev/tty: it opens whatever terminal controls the process.
    {"LinkToDevTty", Own::ControllingTerminal,
     "ttycmd: /dev/ttyUSB1 is ttycmd's own terminal (the controlling terminal, /dev/tty), not "
     "a serial port\n"},
};

class OwnTerminal : public fixtures::WithDevice<testing::TestWithParam<Terminal>> {};

TEST_P(OwnTerminal, IsRefusedAndKeepsItsSettings)
{
    const Terminal &row = GetParam();
    sandbox::PortRun setup;
    setup.port = device.slave_path();
    if (row.own == Own::StandardInput)
        setup.in = device.slave();
    if (row.own == Own::StandardOutput)
        setup.out = device.slave();
    if (row.own == Own::StandardError)
        setup.err = device.slave();
    if (row.own == Own::ControllingTerminal) {
        setup.port = "/dev/tty";
        setup.controlling_terminal = device.slave_path();
    }
    const struct termios before = device.line_settings();

    Console console = Ttycmd(setup, {"ID", "BYE"}).finish();

    EXPECT_EQ(console.status, fixtures::kExitFailed);
    std::string wire = fixtures::settled_wire(device);
    if (row.own == Own::StandardError) {
        EXPECT_EQ(wire, row.message);
    } else {
        EXPECT_EQ(console.err, row.message);
        EXPECT_EQ(wire, "");
    }
    if (row.own != Own::StandardOutput) {
        EXPECT_TEXT(console.out, "");
    }
    const struct termios after = device.line_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(AtThePortsPath, OwnTerminal, testing::ValuesIn(kTerminals),
                         fixtures::case_name);

} // namespace
