// What the port did not take of ttycmd's line mode.
#include "line_mode_check.h"

#include "line_settings.h"
#include "port_trouble/line_discipline.h"
#include "report.h"
#include "serial_line.h"
#include "text_line.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct Flag {
    tcflag_t bit;
    const char *name;
};

// The flags by the names stty gives them. A bit that differs and is not here is shown in hex.
const Flag kInputFlags[] = {
    {IGNBRK, "ignbrk"},   {BRKINT, "brkint"}, {IGNPAR, "ignpar"}, {PARMRK, "parmrk"},
    {INPCK, "inpck"},     {ISTRIP, "istrip"}, {INLCR, "inlcr"},   {IGNCR, "igncr"},
    {ICRNL, "icrnl"},     {IXON, "ixon"},     {IXANY, "ixany"},   {IXOFF, "ixoff"},
    {IMAXBEL, "imaxbel"}, {IUTF8, "iutf8"},
};
const Flag kOutputFlags[] = {
    {OPOST, "opost"},   {ONLCR, "onlcr"}, {OCRNL, "ocrnl"}, {ONOCR, "onocr"},
    {ONLRET, "onlret"}, {OFILL, "ofill"}, {OFDEL, "ofdel"},
};
const Flag kControlFlags[] = {
    {CSTOPB, "cstopb"},
    {CREAD, "cread"},
    {PARENB, "parenb"},
    {CLOCAL, "clocal"},
};
const Flag kLocalFlags[] = {
    {ISIG, "isig"},       {ICANON, "icanon"},   {ECHO, "echo"},     {ECHOE, "echoe"},
    {ECHOK, "echok"},     {ECHONL, "echonl"},   {NOFLSH, "noflsh"}, {TOSTOP, "tostop"},
    {ECHOCTL, "echoctl"}, {ECHOPRT, "echoprt"}, {ECHOKE, "echoke"}, {FLUSHO, "flusho"},
    {PENDIN, "pendin"},   {IEXTEN, "iexten"},
};

struct ControlCharacter {
    const char *name;
    int index;
    bool number; // shown as a count, not as a character
};

const ControlCharacter kControlCharacters[] = {
    {"intr", VINTR, false},   {"quit", VQUIT, false},       {"erase", VERASE, false},
    {"kill", VKILL, false},   {"eof", VEOF, false},         {"eol", VEOL, false},
    {"eol2", VEOL2, false},   {"start", VSTART, false},     {"stop", VSTOP, false},
    {"susp", VSUSP, false},   {"rprnt", VREPRINT, false},   {"werase", VWERASE, false},
    {"lnext", VLNEXT, false}, {"discard", VDISCARD, false}, {"min", VMIN, true},
    {"time", VTIME, true},
};

struct Speed {
    speed_t code;
    unsigned baud;
};

const Speed kSpeeds[] = {
    {B0, 0},           {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},       {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400},   {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B921600, 921600},
};

// The settings the port kept, one after the other, in a line of their own.
struct Kept {
    TextLine list{kReportMax};

    void add(const char *setting)
    {
        if (list.length() > 0)
            list.add(", ");
        list.add(setting);
    }
};

// Each flag the line mode sets otherwise, as the port has it: "echo" still on, "-ixany" off.
template <std::size_t N>
void add_flags(Kept &kept, const char *word, tcflag_t now, tcflag_t wanted, const Flag (&flags)[N])
{
    tcflag_t differing = now ^ wanted;
    for (const Flag &flag : flags) {
        if ((differing & flag.bit) == 0)
            continue;
        char setting[32];
        snprintf(setting, sizeof setting, "%s%s", (now & flag.bit) != 0 ? "" : "-", flag.name);
        kept.add(setting);
        differing &= ~flag.bit;
    }
    if (differing != 0) {
        char bits[64];
        snprintf(bits, sizeof bits, "%s bits 0x%lx", word,
                 static_cast<unsigned long>(differing & now));
        kept.add(bits);
    }
}

void add_speed(Kept &kept, const char *name, speed_t now)
{
    char setting[64];
    snprintf(setting, sizeof setting, "%s (code 0x%lx)", name, static_cast<unsigned long>(now));
    for (const Speed &speed : kSpeeds)
        if (speed.code == now)
            snprintf(setting, sizeof setting, "%s %u", name, speed.baud);
    kept.add(setting);
}

// A control character as stty shows it: ^C, ^?, <undef>, or the character itself; one of the
// upper half as "M-" and its lower half's form (0xe9 M-i, 0x9b M-^[), so no byte of it reaches
// the user's terminal as it stands.
void add_character(Kept &kept, const ControlCharacter &character, cc_t value)
{
    char setting[64];
    const char *meta = value >= 0x80 ? "M-" : "";
    unsigned low = value & 0x7fu;
    if (character.number)
        snprintf(setting, sizeof setting, "%s = %u", character.name, value);
    else if (value == _POSIX_VDISABLE)
        snprintf(setting, sizeof setting, "%s = <undef>", character.name);
    else if (low < 0x20)
        snprintf(setting, sizeof setting, "%s = %s^%c", character.name, meta, low + '@');
    else if (low == 0x7f)
        snprintf(setting, sizeof setting, "%s = %s^?", character.name, meta);
    else
        snprintf(setting, sizeof setting, "%s = %s%c", character.name, meta, low);
    kept.add(setting);
}

// A port whose settings cannot be read or set has no line mode to drive it in: the call that
// failed, with its error text, and where another line discipline is on the port (it refuses
// the calls, EINVAL), which one, since that is what the user can do something about.
bool refused(int port, const RefusedCall &refusal)
{
    if (refusal.call == nullptr)
        return false;
    const char *done = strcmp(refusal.call, "tcsetattr") == 0 ? "set" : "read";
    char discipline[kDisciplineText];
    if (other_line_discipline(port, discipline))
        report("%s has the line discipline %s, not the terminal's (n_tty), so its line settings "
               "cannot be %s (%s: %s); end the program that put it there (ldattach, slcand, "
               "pppd)",
               kPort, discipline, done, refusal.call, strerror(refusal.error));
    else
        report_error(refusal.error, "the line settings of %s cannot be %s (%s)", kPort, done,
                     refusal.call);
    return true;
}

} // namespace

// The line mode applied to the record read back is what initport asked of the port wherever
// that record still differs: the fields the line mode sets come out as it sets them, the rest
// as the port has them. One tcgetattr, and nothing to keep from before initport.
bool line_mode_refused(int port)
{
    if (refused(port, initport_refused))
        return true;
    struct termios now = {};
    if (tcgetattr(port, &now) != 0)
        return refused(port, {"tcgetattr", errno});
    struct termios wanted = now;
    set_line_mode(wanted);

    Kept kept;
    add_flags(kept, "iflag", now.c_iflag, wanted.c_iflag, kInputFlags);
    add_flags(kept, "oflag", now.c_oflag, wanted.c_oflag, kOutputFlags);
    if (cfgetispeed(&now) != cfgetispeed(&wanted))
        add_speed(kept, "ispeed", cfgetispeed(&now));
    if (cfgetospeed(&now) != cfgetospeed(&wanted))
        add_speed(kept, "ospeed", cfgetospeed(&now));
    if ((now.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE)) {
        const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        const char *const names[] = {"cs5", "cs6", "cs7", "cs8"};
        for (std::size_t size = 0; size < 4; size++)
            if ((now.c_cflag & CSIZE) == sizes[size])
                kept.add(names[size]);
    }
    // The speed is compared above; here the control word without it and the character size.
    struct termios now_modes = now;
    struct termios wanted_modes = wanted;
    cfsetspeed(&now_modes, B0);
    cfsetspeed(&wanted_modes, B0);
    add_flags(kept, "cflag", now_modes.c_cflag & ~tcflag_t{CSIZE},
              wanted_modes.c_cflag & ~tcflag_t{CSIZE}, kControlFlags);
    add_flags(kept, "lflag", now.c_lflag, wanted.c_lflag, kLocalFlags);
    bool seen[NCCS] = {};
    for (const ControlCharacter &character : kControlCharacters) {
        // One slot may carry two names (VMIN and VEOF on sparc): it is told once.
        std::size_t slot = static_cast<std::size_t>(character.index);
        if (seen[slot] || now.c_cc[slot] == wanted.c_cc[slot])
            continue;
        seen[slot] = true;
        add_character(kept, character, now.c_cc[slot]);
    }
    if (kept.list.length() > 0)
        report("%s did not take every line setting; it kept: %s", kPort, kept.list.text());
    return false;
}
