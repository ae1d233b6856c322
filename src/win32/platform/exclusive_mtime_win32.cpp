// The last-write time read through an open that allows no sharing: it fails while any other
// process holds the file open, which is how a document still in use counts as modified.
#include <windows.h>

#include "tessark/base/util/exclusive_mtime.h"

namespace tessark {

std::optional<double> exclusive_mtime(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0.0;
    FILETIME written{};
    BOOL ok = GetFileTime(handle, nullptr, nullptr, &written);
    CloseHandle(handle);
    if (!ok) return 0.0;
    ULARGE_INTEGER ticks;
    ticks.LowPart = written.dwLowDateTime;
    ticks.HighPart = written.dwHighDateTime;
    // 100-ns intervals since 1601-01-01 to seconds since 1970-01-01.
    constexpr unsigned long long EPOCH_DIFFERENCE = 116444736000000000ULL;
    if (ticks.QuadPart < EPOCH_DIFFERENCE) return 0.0;
    return static_cast<double>(ticks.QuadPart - EPOCH_DIFFERENCE) / 1e7;
}

}  // namespace tessark
