// What keeps this user from opening the port's node, said so that the advice can work.
#include "permission.h"

#include "port_node.h"
#include "report.h"
#include "serial_line.h"
#include "small_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The group and passwd lookups fill a buffer the caller gives; a group with many members (a
// line of /etc/group longer than the buffer) is looked up again in a larger one. This runs only
// after a failed open, just before ttycmd ends, so the buffers are never given back: the only
// memory ttycmd takes from the heap, and only on its way out.
constexpr std::size_t kLookupFirst = 16384;
constexpr std::size_t kLookupMax = std::size_t{1} << 24;

struct LookupText {
    char *data = nullptr;
    std::size_t size = 0;
};

template <typename Entry, typename Id, typename Lookup>
Entry *look_up(Lookup lookup, Id id, Entry &entry, LookupText &text)
{
    Entry *found = nullptr;
    for (std::size_t size = kLookupFirst; size <= kLookupMax; size *= 2) {
        void *grown = realloc(text.data, size);
        if (grown == nullptr)
            return nullptr;
        text.data = static_cast<char *>(grown);
        text.size = size;
        int error = lookup(id, &entry, text.data, text.size, &found);
        if (error != ERANGE)
            return error == 0 ? found : nullptr;
    }
    return nullptr;
}

// The login name of uid, kept in text; nullptr where the system knows none.
const char *user_name(uid_t uid, LookupText &text)
{
    struct passwd entry = {};
    struct passwd *found = look_up(getpwuid_r, uid, entry, text);
    return found ? found->pw_name : nullptr;
}

// Linux has let a process have up to 65536 supplementary groups since 2.6.4; a C library's
// NGROUPS_MAX may say less (musl's says 32), so the list is sized by the kernel's own limit. It
// is kept in static storage, not on the stack (256 KiB, more than a small stack has: the
// advice must work in one where the exchange does, ulimit -s 64 and less) nor on the heap: its
// pages are only ever touched by this one scan, as far as the groups reach.
constexpr int kKernelGroupsMax = 65536;
gid_t login_groups[kKernelGroupsMax];

bool in_login_groups(gid_t group)
{
    if (getegid() == group)
        return true;
    int count = getgroups(kKernelGroupsMax, login_groups);
    for (int k = 0; k < count; k++)
        if (login_groups[k] == group)
            return true;
    return false;
}

bool listed_member(const struct group &entry, const char *user)
{
    for (char **member = entry.gr_mem; member && *member; member++)
        if (strcmp(*member, user) == 0)
            return true;
    return false;
}

// The kernel refuses every device node on a mount without device access, even to root.
bool on_nodev_mount(int at)
{
    struct statvfs mount = {};
    return fstatvfs(at, &mount) == 0 && (mount.f_flag & ST_NODEV) != 0;
}

// An access control list beyond the mode bits is kept in this attribute; ls marks it with '+',
// and the group bits it shows are then the list's mask, not the group's own permissions.
// fgetxattr refuses an O_PATH descriptor (EBADF), but /proc/self/fd/N leads to the very node it
// holds. Only where /proc is not mounted is the port's path asked instead.
bool has_acl(int at)
{
    const char *attribute = "system.posix_acl_access";
    char node[32];
    snprintf(node, sizeof node, "/proc/self/fd/%d", at);
    ssize_t size = getxattr(node, attribute, nullptr, 0);
    if (size < 0 && errno == ENOENT)
        size = getxattr(kPort, attribute, nullptr, 0);
    return size > 0;
}

unsigned read_number(const char *path, unsigned otherwise)
{
    char text[32];
    bool cut = false;
    ssize_t got = read_small_file(path, text, sizeof text, cut);
    char *end = nullptr;
    unsigned long number = strtoul(text, &end, 10);
    return got > 0 && end != text ? static_cast<unsigned>(number) : otherwise;
}

// In a user namespace a group that is not mapped into it shows as the overflow gid (65534,
// "nogroup"): it is the host's group (dialout, as a rootless container sees it), which no one
// inside can join. Only when the overflow gid itself is not mapped is the node's group unknown.
bool group_unmapped(gid_t group)
{
    if (group != read_number("/proc/sys/kernel/overflowgid", 65534))
        return false;
    // Each line of the map: the first id inside, the first outside, and how many.
    char map[4096];
    bool cut = false;
    if (read_small_file("/proc/self/gid_map", map, sizeof map, cut) < 0)
        return false;
    for (char *line = map; *line;) {
        char *end = nullptr;
        unsigned long inside = strtoul(line, &end, 10);
        strtoul(end, &end, 10); // where the range starts outside: not needed here
        unsigned long count = strtoul(end, &end, 10);
        if (end == line)
            break;
        if (group >= inside && group - inside < count)
            return false;
        line = end;
    }
    return true;
}

// Distributions give serial ports to a group (dialout on Debian) with mode 0660: a user may open
// them once in that group. Group membership is read at login, so someone just added to the group
// still cannot open the port until they log in again.
void explain_group(const struct stat &node, const char *mode)
{
    static LookupText group_text;
    struct group group_entry = {};
    struct group *group = look_up(getgrgid_r, node.st_gid, group_entry, group_text);
    static LookupText user_text;
    const char *user = user_name(getuid(), user_text);

    // For the node's owner the owner's bits decide, whatever the group may: joining it helps
    // no more than it does a member.
    bool is_owner = node.st_uid == geteuid();
    bool group_may = (node.st_mode & 0060u) == 0060u;
    if (group == nullptr || user == nullptr || is_owner || !group_may ||
        in_login_groups(node.st_gid)) {
        static LookupText owner_text;
        const char *owner = user_name(node.st_uid, owner_text);
        char owner_id[16];
        char group_id[16];
        snprintf(owner_id, sizeof owner_id, "%u", node.st_uid);
        snprintf(group_id, sizeof group_id, "%u", node.st_gid);
        report("%s is %s (owner %s, group %s)", kPort, mode, owner ? owner : owner_id,
               group ? group->gr_name : group_id);
    } else if (listed_member(*group, user)) {
        report("you are a member of group %s, which %s (%s) belongs to, but this login is not "
               "yet: log in again (or start a shell with newgrp %s)",
               group->gr_name, kPort, mode, group->gr_name);
    } else {
        report("%s (%s) belongs to group %s; as root add yourself to it (adduser %s %s), then "
               "log in again",
               kPort, mode, group->gr_name, user, group->gr_name);
    }
}

} // namespace

// What stands in the way, from what holds for everyone to what holds for this user: the mount,
// the node's access control list, a group this namespace cannot see, and only then the group.
void explain_permission(const struct stat &node, int at)
{
    char mode[kModeText];
    mode_text(node.st_mode, mode);
    if (on_nodev_mount(at)) {
        report("%s is on a mount without device access (nodev): no device node there opens, not "
               "even for root; put the node on a mount that allows devices, such as /dev",
               kPort);
    } else if (has_acl(at)) {
        strcat(mode, "+");
        report("%s (%s) has an access control list that does not let you in; getfacl %s shows "
               "whom it lets in",
               kPort, mode, kPort);
    } else if (group_unmapped(node.st_gid)) {
        report("%s (%s) belongs to a group that is not mapped into this user namespace (it shows "
               "as %u): in a rootless container, pass the device in with its group",
               kPort, mode, node.st_gid);
    } else {
        explain_group(node, mode);
    }
}
