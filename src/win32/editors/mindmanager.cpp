// MindManager's window class, which names the major version of the installed application.
#include "win32/editors/mindmanager.h"

#include <windows.h>

#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors::mindmanager {

std::string major_version(const std::filesystem::path& executable) {
    std::wstring file = executable.wstring();
    DWORD ignored = 0;
    // A size of 0 means no version resource could be read, and the default version is used.
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return DEFAULT_MAJOR_VERSION;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return DEFAULT_MAJOR_VERSION;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT info_size = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &info_size) || info == nullptr ||
        info_size < sizeof(VS_FIXEDFILEINFO))
        return DEFAULT_MAJOR_VERSION;
    // The high word of dwFileVersionMS is the major version, and dividing by 65536 extracts it.
    // For example, 0x00160003 gives 22 (minor version 3).
    return std::to_string(info->dwFileVersionMS / 65536);
}

std::optional<std::wstring> OwnerFileEditorProcess::window_classname() const {
    // The version is read from the executable file again on every call. Without an executable the
    // default gives "MindManager22WndClass".
    std::string version = executable ? major_version(*executable) : std::string(DEFAULT_MAJOR_VERSION);
    return unicode::widen("MindManager" + version + "WndClass");
}

}  // namespace tessark::win32::editors::mindmanager
