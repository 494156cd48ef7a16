// The port taken for the run: one ttycmd on a line at a time.
#include "port_lock.h"

#include "port_trouble/printable.h"
#include "port_trouble/small_file.h"
#include "report.h"
#include "serial_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text of the nth field of a line of fields parted by spaces (counted from 0), or "".
const char *field(const char *line, int n)
{
    const char *at = line + strspn(line, " ");
    for (int k = 0; k < n && *at != 0; k++) {
        at += strcspn(at, " ");
        at += strspn(at, " ");
    }
    return at;
}

// One line of /proc/locks, "3: FLOCK  ADVISORY  WRITE 4242 00:1a:5 0 EOF": the process that took
// the lock (0 when it is not in this PID namespace), and the lock's inode as its file system's
// major and minor in hex and the inode's number. A "->" line is a program waiting for the lock.
pid_t flock_holder(const char *line, const struct stat &port)
{
    if (strncmp(field(line, 1), "FLOCK ", 6) != 0)
        return 0;
    char *end = nullptr;
    long holder = strtol(field(line, 4), &end, 10);
    unsigned long device_major = strtoul(field(line, 5), &end, 16);
    unsigned long device_minor = *end == ':' ? strtoul(end + 1, &end, 16) : ~0UL;
    std::uintmax_t inode = *end == ':' ? strtoumax(end + 1, &end, 10) : 0;
    bool ours = *end == ' ' && device_major == major(port.st_dev) &&
                device_minor == minor(port.st_dev) && inode == port.st_ino;
    return ours && holder > 0 ? static_cast<pid_t>(holder) : 0;
}

// The holder of the port's lock, read from /proc/locks line by line through a buffer of its own
// (the list holds every lock on the system); 0 where it cannot be known.
pid_t lock_holder(int port)
{
    struct stat node = {};
    int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0 || fstat(port, &node) != 0) {
        if (locks >= 0)
            close(locks);
        return 0;
    }
    char text[4096];
    std::size_t kept = 0;
    pid_t holder = 0;
    for (;;) {
        ssize_t got = read(locks, text + kept, sizeof text - 1 - kept);
        if (got <= 0)
            break;
        kept += static_cast<std::size_t>(got);
        text[kept] = 0;
        char *line = text;
        for (char *end = strchr(line, '\n'); end != nullptr && holder == 0;
             end = strchr(line, '\n')) {
            *end = 0;
            holder = flock_holder(line, node);
            line = end + 1;
        }
        kept = holder == 0 ? strlen(line) : 0;
        memmove(text, line, kept);
        if (holder != 0 || kept == sizeof text - 1)
            break; // found, or a line longer than any /proc/locks writes
    }
    close(locks);
    return holder;
}

} // namespace

bool port_taken(int port)
{
    if (flock(port, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return false;
    pid_t holder = lock_holder(port);
    char who[64] = "another program";
    if (holder > 0) {
        char path[32];
        char name[32];
        bool cut = false;
        snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(holder));
        ssize_t got = read_small_file(path, name, sizeof name, cut);
        std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (length > 0 && name[length - 1] == '\n')
            length--;
        name[make_printable(name, length)] = 0;
        if (name[0] != 0)
            snprintf(who, sizeof who, "process %d (%s)", static_cast<int>(holder), name);
        else
            snprintf(who, sizeof who, "process %d", static_cast<int>(holder));
    }
    report("%s is in use: %s holds its lock; wait until it is done with the port, or end it", kPort,
           who);
    return true;
}
