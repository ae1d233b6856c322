#pragma once
// What tells one saved version of a local file from the next: its size, its modification time,
// and where the platform has them, the time of its last change of any kind (written, retimed,
// renamed) and the identity of the file itself. Size and modification time alone miss a save of
// the same size within the clock's resolution (2 s on FAT and exFAT, 1 s on HFS+), and an editor
// that saves by writing a new file and renaming it over the document makes a new file identity
// every time. Implemented per platform (file_version_posix.cpp, file_version_win32.cpp).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace tessark {

struct FileVersion {
    std::uint64_t size = 0;
    double mtime = 0;       // seconds since the Unix epoch, as osutils::file_mtime gives it
    double changed = 0;     // the change time (POSIX st_ctime, Windows ChangeTime); 0 unknown
    std::uint64_t id = 0;   // the file's identity on its volume (inode, file index); 0 unknown
    std::uint64_t volume = 0;

    bool operator==(const FileVersion& other) const {
        return size == other.size && mtime == other.mtime && changed == other.changed && id == other.id &&
               volume == other.volume;
    }
    bool operator!=(const FileVersion& other) const { return !(*this == other); }
};

// The version of the file at `path` now; absent when it cannot be read (missing, being replaced,
// not a regular file). Reading it never keeps others from writing, renaming or deleting the file.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// The version of the file an open stream reads from (which may no longer be the file at its path).
std::optional<FileVersion> file_version(std::FILE* file);

}  // namespace tessark
