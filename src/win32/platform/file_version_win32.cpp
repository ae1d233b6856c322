// The version of a file on Windows: size and last-write time, the change time of
// FILE_BASIC_INFO (it moves with every write, rename and attribute change, even when the
// last-write time is set back) and the file index with the volume's serial number. The path is
// opened for its attributes only, sharing everything, so that an editor saving meanwhile is
// never refused.
#include <windows.h>

#include <io.h>

#include "tessark/base/util/file_version.h"

namespace tessark {

namespace {

// 100-ns ticks since 1601-01-01 as seconds since the Unix epoch, computed as osutils::file_mtime
// does so that the two compare equal.
double _seconds(ULONGLONG ticks) {
    constexpr unsigned long long EPOCH_DIFFERENCE = 116444736000000000ULL;
    auto since_epoch = static_cast<long long>(ticks - EPOCH_DIFFERENCE);
    return static_cast<double>(since_epoch / 10000000) + static_cast<double>(since_epoch % 10000000) / 1e7;
}

ULONGLONG _ticks(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return v.QuadPart;
}

std::optional<FileVersion> _of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    FileVersion v;
    v.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    v.mtime = _seconds(_ticks(info.ftLastWriteTime));
    v.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    v.volume = info.dwVolumeSerialNumber;
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        v.changed = _seconds(static_cast<ULONGLONG>(basic.ChangeTime.QuadPart));
    return v;
}

}  // namespace

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    auto v = _of(handle);
    CloseHandle(handle);
    return v;
}

std::optional<FileVersion> file_version(std::FILE* file) {
    if (!file) return std::nullopt;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return _of(handle);
}

}  // namespace tessark
