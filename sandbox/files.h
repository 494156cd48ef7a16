// Files for the harness around ttycmd: the tests, the benchmarks and the guest runner.
//
//   read_file(path)           the file's bytes; "" when it cannot be read.
//   save_file(path, bytes)    makes the file, or truncates the one there, to hold exactly
//                             bytes; false when it cannot be written.
//   make_folders(path)        makes the folder path and each missing folder above it, as
//                             mkdir -p does; true when path is a folder then.
//   ScratchDir dir(prefix)    a fresh folder $TMPDIR/<prefix>-XXXXXX (/tmp without TMPDIR),
//                             removed with all it holds when dir goes; dir.made() is false when
//                             it could not be made.
//   ScratchDir dir(prefix, ScratchDir::Kind::Live)
//                             one where device nodes, set-id bits and programs take effect,
//                             whatever the mount /tmp is (Debian 13's is nosuid,nodev, and may be
//                             noexec), and which every user can walk to (TMPDIR may be private):
//                             /tmp/<prefix>-XXXXXX with a tmpfs of its own on it, mounted in a
//                             mount namespace of this process's own that the first such folder
//                             enters (root only: elsewhere it is a plain folder). The calling
//                             thread and the processes it starts afterwards see that tmpfs.
//     dir.path()              its path; dir / "name" a path in it.
//     dir.make("a/b")         makes the folders a and a/b in it; returns the path.
#pragma once

#include <cstdint>
#include <string>

namespace sandbox {

std::string read_file(const std::string &path);
bool save_file(const std::string &path, const std::string &bytes);
bool make_folders(const std::string &path);

class ScratchDir {
public:
    enum class Kind : std::uint8_t { Files, Live };
    explicit ScratchDir(const char *prefix, Kind kind = Kind::Files);
    const std::string &path() const { return path_; }
    bool made() const { return !path_.empty(); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    std::string make(const std::string &relative) const;
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

private:
    std::string path_;
    bool own_mount_ = false;
};

} // namespace sandbox
