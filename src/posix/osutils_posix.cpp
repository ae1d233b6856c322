// Program-wide strings and file primitives on Linux and macOS.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tessark/base/log_env.h"
#include "tessark/base/osutils.h"

namespace tessark::osutils {

OsStrings compute_os_strings() {
#if defined(__APPLE__)
    // The bundle's short version and the system's product release, both from their property
    // lists.
    return read_macos_os_strings(log::executable_path(), MACOS_SYSTEM_VERSION_PLIST);
#else
    OsStrings strings;
    strings.version = build_version();
    strings.osinfo = TESSARK_PLATFORM;
    return strings;
#endif
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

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
