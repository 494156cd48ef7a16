// The line mode that initport applies, read back from the pty's master side.
#include "fixtures/line_mode.h"
#include "fixtures/port_run.h"

#include "serial_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios preset(const simdevice::PtyDevice &device, speed_t speed, tcflag_t set,
                      tcflag_t clear)
{
    struct termios settings = device.line_settings();
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    settings.c_cflag = (settings.c_cflag & ~clear) | set;
    // Every other flag and character that initport sets starts at the other value, so one
    // that it edits in place instead of setting, or leaves alone, shows.
    settings.c_iflag = INLCR | IGNCR | ISTRIP | BRKINT;
    settings.c_oflag = OPOST | ONLCR | OCRNL;
    settings.c_lflag = ECHO | ECHOE | ISIG | IEXTEN;
    settings.c_cc[VEOF] = 0x02;
    settings.c_cc[VINTR] = 0x03;
    settings.c_cc[VMIN] = 5;
    settings.c_cc[VERASE] = 0x08;
    settings.c_cc[VKILL] = 0x18;
    settings.c_cc[VSTART] = 0x05;
    settings.c_cc[VSTOP] = 0x06;
    settings.c_cc[VEOL] = '!';
    settings.c_cc[VEOL2] = '?';
    EXPECT_EQ(tcsetattr(device.slave(), TCSANOW, &settings), 0);
    return settings;
}

struct Before {
    const char *name;
    speed_t speed;
    tcflag_t set;
    tcflag_t clear;
};

// A pty keeps CRTSCTS, HUPCL and the speeds as set, so those can be seen changing or not here;
// it always reports CS8 with the receiver on and no parity (the emulated machine's tests cover
// those on the real driver).
const Before kPorts[] = {
    {"At9600SevenEvenTwoWithHardwareFlow", B9600, CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL, CSIZE},
    {"At115200WithoutHangUpOnClose", B115200, 0, HUPCL | CRTSCTS},
    {"At230400", B230400, HUPCL, CRTSCTS},
    {"At300", B300, CRTSCTS, HUPCL},
};

class LineSettings : public testing::TestWithParam<Before> {};

TEST_P(LineSettings, GiveTheLineModeAndKeepWhatTheyDoNotName)
{
    simdevice::PtyDevice device;
    struct termios before = preset(device, GetParam().speed, GetParam().set, GetParam().clear);
    int port = open(device.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);

    EXPECT_EQ(initport(port), 1);
    close(port);

    struct termios after = device.line_settings();
    EXPECT_EQ(cfgetispeed(&after), B38400);
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_EQ(after.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(after.c_cflag & (CRTSCTS | HUPCL), before.c_cflag & (CRTSCTS | HUPCL));
    EXPECT_EQ(after.c_iflag, fixtures::kInputModes);
    EXPECT_EQ(after.c_oflag, fixtures::kOutputModes);
    EXPECT_EQ(after.c_lflag, fixtures::kLocalModes);
    EXPECT_EQ(after.c_cc[VEOF], 4);
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VINTR], 1);
    for (int kept : {VERASE, VKILL, VSTART, VSTOP, VEOL, VEOL2, VQUIT, VSUSP, VTIME})
        EXPECT_EQ(after.c_cc[kept], before.c_cc[kept]) << "control character " << kept;
}

INSTANTIATE_TEST_SUITE_P(PortsLeftAs, LineSettings, testing::ValuesIn(kPorts), fixtures::case_name);

TEST(LineSettingsOnNonTerminal, ChangeNothingAndStillReportSuccess)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(initport(pipe_ends[0]), 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

} // namespace
