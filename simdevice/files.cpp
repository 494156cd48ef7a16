/*
 * Reads whole files into strings and keeps a scratch directory under /tmp that is created on
 * construction and deleted with its contents on destruction.
 */
#include "files.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace simdevice {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDir::ScratchDir(const char *prefix)
{
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp fills in the X's inside name itself, so path_ must be copied afterwards.
    if (mkdtemp(name.data()) != nullptr)
        path_ = name;
}

ScratchDir::~ScratchDir()
{
    // FTW_DEPTH visits contents before their directory, which remove needs empty; FTW_PHYS removes
    // symbolic links without following them.
    if (made())
        nftw(
            path_.c_str(),
            [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::make(const std::string &relative) const
{
    std::string folder = path_;
    for (std::size_t at = 0; at <= relative.size();) {
        std::size_t slash = relative.find('/', at);
        if (slash == std::string::npos)
            slash = relative.size();
        folder += "/";
        folder += relative.substr(at, slash - at);
        // The result is ignored, so folders that already exist are simply reused.
        mkdir(folder.c_str(), 0755);
        at = slash + 1;
    }
    return folder;
}

} // namespace simdevice
