// File primitives on Windows: reading that lets an editor save meanwhile, and modification
// times with their full precision.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "tessark/base/file_primitives.h"
#include "tessark/base/util/unicode.h"

namespace tessark::osutils {

// Opens for reading through CreateFileW, sharing reading, writing and deletion: the documents
// read here are the ones an editor saves, and most editors save by renaming the document away
// and a new file in. _wfopen denies others the delete access a rename needs, so a save during
// a read would fail with a sharing violation.
static std::FILE* _open_shared_for_reading(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        errno = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
                    ? ENOENT
                : (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
                    ? EACCES
                    : EIO;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (!file) {
        int error = errno ? errno : EMFILE;
        _close(fd);
        errno = error;
    }
    return file;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    if (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0) return _open_shared_for_reading(path);
    return _wfopen(path.c_str(), unicode::widen(mode).c_str());
}

double file_mtime(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        // Report missing files like the C library does, so callers can test for it portably.
        std::error_code code = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                                   ? std::make_error_code(std::errc::no_such_file_or_directory)
                                   : std::error_code(static_cast<int>(error), std::system_category());
        throw std::filesystem::filesystem_error("getmtime", path, code);
    }
    ULARGE_INTEGER ticks;
    ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
    ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // 100-ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
    constexpr unsigned long long EPOCH_DIFFERENCE = 116444736000000000ULL;
    auto since_epoch = static_cast<long long>(ticks.QuadPart - EPOCH_DIFFERENCE);
    return static_cast<double>(since_epoch / 10000000) + static_cast<double>(since_epoch % 10000000) / 1e7;
}

}  // namespace tessark::osutils
