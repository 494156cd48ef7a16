#include "files.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
    out.close();
    return static_cast<bool>(out);
}

bool make_folders(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
    struct stat folder = {};
    return stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

ScratchDir::ScratchDir(const char *prefix)
{
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(name.data()) != nullptr)
        path_ = name;
}

ScratchDir::~ScratchDir()
{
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
