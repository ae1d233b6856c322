// Program-wide strings and file primitives on Windows: the version from the executable's
// version resource, the system release from RtlGetVersion (GetVersionEx answers what the
// compatibility settings claim, not the real release), wide-path file access.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>

#include "tessark/base/osutils.h"
#include "tessark/base/util/unicode.h"

namespace tessark::osutils {
namespace {

// "%d.%d.%d.%d" of the executable's fixed file version; empty when it has none.
std::string _file_version() {
    wchar_t module[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
    if (length == 0 || length >= std::size(module)) return {};
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(module, &handle);
    if (size == 0) return {};
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(module, 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT info_size = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &info_size) || !info ||
        info_size < sizeof(VS_FIXEDFILEINFO))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(info->dwFileVersionMS)),
                  unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
                  unsigned(LOWORD(info->dwFileVersionLS)));
    return text;
}

// The real system version (RtlGetVersion of ntdll).
bool _system_version(RTL_OSVERSIONINFOEXW& info) {
    info = {};
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    return fn && fn(&info) == 0;
}

// The release name of a version: "10", "11", "8.1", "7", or the server names.
std::string _release(const RTL_OSVERSIONINFOEXW& info) {
    DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
    bool server = info.wProductType != 0 && info.wProductType != VER_NT_WORKSTATION;
    if (major == 10 && minor == 0) {
        if (server) {
            if (info.dwBuildNumber >= 20348) return "2022Server";
            if (info.dwBuildNumber >= 17763) return "2019Server";
            return "2016Server";
        }
        return info.dwBuildNumber >= 22000 ? "11" : "10";
    }
    if (major == 6) {
        static const char* CLIENT[] = {"Vista", "7", "8", "8.1"};
        static const char* SERVER[] = {"2008Server", "2008ServerR2", "2012Server", "2012ServerR2"};
        if (minor <= 3) return server ? SERVER[minor] : CLIENT[minor];
        return server ? "post2012ServerR2" : "post8.1";
    }
    if (major == 5) {
        if (minor == 0) return "2000";
        if (minor == 1) return "XP";
        if (minor == 2) return "2003Server";
        return "post2003";
    }
    if (major > 10) return server ? "post2022Server" : "post11";
    return {};
}

}  // namespace

OsStrings compute_os_strings() {
    OsStrings strings;
    strings.version = _file_version();
    if (strings.version.empty()) strings.version = build_version();  // a test program has no version resource
    strings.osinfo_name = "Windows";
    RTL_OSVERSIONINFOEXW info;
    std::string release, full_version, service_pack = "SP0";
    if (_system_version(info)) {
        release = _release(info);
        full_version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                       std::to_string(info.dwBuildNumber);
        service_pack = "SP" + std::to_string(info.wServicePackMajor);
    }
    std::string width = std::to_string(sizeof(void*) * 8) + "bit";
    strings.osinfo = "Windows " + release + " " + service_pack + " " + width;
    strings.osinfo_version = "Windows " + full_version;
    return strings;
}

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
