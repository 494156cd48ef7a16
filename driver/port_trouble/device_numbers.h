// The kernel's fixed device numbers that the advice tells terminals apart by, as the kernel's
// list of devices (Documentation/admin-guide/devices.txt) gives them. They are the kernel's ABI
// and the same on every architecture; they are written here because musl's headers, which a
// static ttycmd is built with, leave out the kernel's <linux/major.h>.
//
//   kTtyAuxMajor      5: /dev/tty (5:0), which opens the process's controlling terminal, and
//                     /dev/ptmx (5:2), the pty multiplexer ...
//   kPtyMultiplexerMinor  2: ... whose every open makes a new pty and gives its master.
//   kPtySlaveMajor    136: the first of the majors of the Unix98 ptys' slaves (/dev/pts/N) ...
//   kPtySlaveMajors   8: ... which take this many majors, 136 to 143.
//   pty_slave(number)  true when a device number is a Unix98 pty's slave: one of those majors,
//                     whatever its minor (pts/256 and on are 136:256 and on).
#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>

constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kPtyMultiplexerMinor = 2;
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

inline bool pty_slave(dev_t number)
{
    unsigned kind = major(number);
    return kind >= kPtySlaveMajor && kind < kPtySlaveMajor + kPtySlaveMajors;
}
