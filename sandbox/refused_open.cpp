// A refused open, played by Landlock: the security module an unprivileged process can put itself
// under, and one that refuses an open by where the file is.
#include "refused_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef SYS_landlock_create_ruleset
#include <linux/landlock.h>

namespace {

constexpr __u64 kReadAndWrite = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE;

// Landlock lets a handled access only beneath a path a rule names, so everything is named but the
// one file: each entry of / but /dev, and each entry of /dev but ttyUSB1. The walk up from
// /dev/ttyUSB1, a bind mount, goes from the bound node to its mount point in /dev and on to /,
// and meets none of them. An entry that cannot be opened (a link that leads nowhere) needs none.
bool allow_all_but(int ruleset, const char *folder, const char *left_out)
{
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(struct dirent64) char entries[8192];
    bool allowed = true;
    ssize_t got = 0;
    while (allowed && (got = getdents64(dir, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; allowed && at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, left_out) == 0)
                continue;
            int beneath = openat(dir, name, O_PATH | O_CLOEXEC);
            if (beneath < 0)
                continue;
            struct landlock_path_beneath_attr rule = {};
            rule.allowed_access = kReadAndWrite;
            rule.parent_fd = beneath;
            // A stream's link in /dev (stdin, a pipe's) leads into no mountable file system:
            // Landlock takes no rule there (EBADFD), nor could an open be refused by it.
            allowed = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule,
                              0) == 0 ||
                      errno == EBADFD;
            close(beneath);
        }
    }
    close(dir);
    return allowed && got == 0;
}

} // namespace

bool refuse_port_open()
{
    struct landlock_ruleset_attr handled = {};
    handled.handled_access_fs = kReadAndWrite;
    auto ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0));
    if (ruleset < 0)
        return false;
    bool done = allow_all_but(ruleset, "/", "dev") && allow_all_but(ruleset, "/dev", "ttyUSB1") &&
                prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    int error = errno;
    close(ruleset);
    errno = error;
    return done;
}

#else

bool refuse_port_open()
{
    errno = ENOSYS;
    return false;
}

#endif
