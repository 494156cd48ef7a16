/*
 * Reads and writes whole files, makes folder paths and ties scratch folders to an object's life.
 * The constructor records a path only once the folder exists, and a mount only once it succeeded.
 * The destructor undoes just what those two fields record.
 */
#include "files.h"

#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sandbox {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool save_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes what is still buffered, so a write that fails only then also gives false.
    out.close();
    return static_cast<bool>(out);
}

bool make_folders(const std::string &path)
{
    // For /a/b/c this makes /a, then /a/b.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
    // mkdir fails on a folder already there too, so stat decides.
    struct stat folder = {};
    return stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

namespace {

// Entered once, by the first live folder: the mounts made in it are this process's alone (and
// its children's), and end with it.
bool in_own_mount_namespace()
{
    // Tried once per process, and a failure is kept. Without MS_PRIVATE, later mounts could spread
    // to the host's namespace.
    static const bool entered = unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

std::string temporary_folder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder == '/' ? folder : "/tmp";
}

} // namespace

ScratchDir::ScratchDir(const char *prefix, Kind kind)
{
    std::string name =
        (kind == Kind::Live ? std::string("/tmp") : temporary_folder()) + "/" + prefix + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        return;
    path_ = name;
    if (kind == Kind::Live && geteuid() == 0 && in_own_mount_namespace())
        own_mount_ = mount("scratch", name.c_str(), "tmpfs", 0, "mode=0700") == 0;
}

ScratchDir::~ScratchDir()
{
    // Unmounted first: a mount point cannot be removed.
    if (own_mount_)
        umount2(path_.c_str(), MNT_DETACH);
    // FTW_DEPTH empties a folder before removing it; FTW_PHYS removes links without following
    // them.
    if (made())
        nftw(
            path_.c_str(),
            [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::make(const std::string &relative) const
{
    std::string folder = *this / relative;
    make_folders(folder);
    return folder;
}

} // namespace sandbox
