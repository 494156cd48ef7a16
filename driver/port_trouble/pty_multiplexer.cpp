// Telling the pty multiplexer from a port.
#include "pty_multiplexer.h"

#include "device_numbers.h"
#include "report.h"
#include "serial_line.h"

#include <sys/sysmacros.h>

// Each open of /dev/ptmx makes a new pty and hands back its master, and that master is a
// terminal: isatty says yes. But its slave has only just been made, locked, and nothing has
// opened it or ever will, so every command would go nowhere and the wait for replies would never
// end. The master keeps the number of the node it was opened by, 5:2, whichever that node is
// (/dev/ptmx, a link to it, /dev/pts/ptmx, a node made with mknod c 5 2, a bind of any). A node
// of the masters' own majors (128 to 135) opens no pty (EIO), and the legacy BSD masters (major
// 2), where a kernel still has them, have a fixed slave a program may be behind: neither is
// refused here.
bool refuse_pty_multiplexer(const struct stat &opened)
{
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != makedev(kTtyAuxMajor, kPtyMultiplexerMinor))
        return false;
    report("%s is the pty multiplexer (character device %u:%u), not a serial port: each open "
           "makes a new pseudo-terminal that no device is behind; point %s at the adapter's port",
           kPort, major(opened.st_rdev), minor(opened.st_rdev), kPort);
    return true;
}
