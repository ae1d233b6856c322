// The version of a file on Linux and macOS: size, modification and change time with the file
// system's full precision, inode and device.
#include <sys/stat.h>

#include "tessark/base/util/file_version.h"

namespace tessark {

namespace {

double _seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

std::optional<FileVersion> _of(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileVersion v;
    v.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    v.mtime = _seconds(st.st_mtimespec);
    v.changed = _seconds(st.st_ctimespec);
#else
    v.mtime = _seconds(st.st_mtim);
    v.changed = _seconds(st.st_ctim);
#endif
    v.id = static_cast<std::uint64_t>(st.st_ino);
    v.volume = static_cast<std::uint64_t>(st.st_dev);
    return v;
}

}  // namespace

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return _of(st);
}

std::optional<FileVersion> file_version(std::FILE* file) {
    struct stat st {};
    if (!file || ::fstat(fileno(file), &st) != 0) return std::nullopt;
    return _of(st);
}

}  // namespace tessark
