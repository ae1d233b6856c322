// Program-wide strings on Windows: the version from the executable's version resource, the
// system release from RtlGetVersion (GetVersionEx answers what the compatibility settings claim,
// not the real release).
#include <windows.h>

#include <iterator>
#include <string>
#include <system_error>

#include "tessark/base/osutils.h"
#include "tessark/base/util/unicode.h"

namespace tessark::osutils {
namespace {

// "%d.%d.%d.%d" of the executable's fixed file version; empty when it has none.
std::string _file_version() {
    // A length equal to the buffer size means the path was cut short, so that case counts as
    // having no version.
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
    // The root block "\\" yields the VS_FIXEDFILEINFO, and the size check makes sure the whole
    // structure is there before it is read.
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
    // Setting the size of the EX structure lets RtlGetVersion fill the extended fields,
    // wProductType and the service pack, which _release and compute_os_strings read.
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    // The function is looked up at run time, and the cast goes through void* to turn the FARPROC
    // into the typed pointer; a return of 0 means success.
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    return fn && fn(&info) == 0;
}

// The release name of a version: "10", "11", "8.1", "7", or the server names.
std::string _release(const RTL_OSVERSIONINFOEXW& info) {
    DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
    // A product type of 0 counts as a workstation.
    bool server = info.wProductType != 0 && info.wProductType != VER_NT_WORKSTATION;
    // Windows 10, Windows 11 and servers since 2016 all report 10.0, so the build number tells
    // them apart: e.g. a workstation at build 22621 gives "11", and a server at build 17763 gives
    // "2019Server".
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
        // The minor version indexes both tables, e.g. 6.1 gives "7", or "2008ServerR2" on a
        // server.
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
    // Majors below 5 and from 7 to 9 give an empty release.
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
    // When RtlGetVersion cannot be called, release and full_version stay empty and the service
    // pack stays "SP0".
    if (_system_version(info)) {
        release = _release(info);
        full_version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                       std::to_string(info.dwBuildNumber);
        service_pack = "SP" + std::to_string(info.wServicePackMajor);
    }
    // This is the pointer width of this process, so a 32-bit build on 64-bit Windows reports
    // "32bit".
    std::string width = std::to_string(sizeof(void*) * 8) + "bit";
    strings.osinfo = "Windows " + release + " " + service_pack + " " + width;
    strings.osinfo_version = "Windows " + full_version;
    return strings;
}

}  // namespace tessark::osutils
