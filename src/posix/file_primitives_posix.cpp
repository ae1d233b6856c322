// File primitives on Linux and macOS.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tessark/base/file_primitives.h"

namespace tessark::osutils {

// Uses fopen with the path's native narrow string and, like fopen, answers null on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// Seconds since the epoch as a double, with the nanosecond part added as a fraction; macOS names
// the stat field differently.
double file_mtime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::filesystem::filesystem_error("getmtime", path, std::error_code(errno, std::generic_category()));
#if defined(__APPLE__)
    return double(st.st_mtimespec.tv_sec) + double(st.st_mtimespec.tv_nsec) / 1e9;
#else
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
#endif
}

}  // namespace tessark::osutils
