// Path forms for the editor monitors, from the volume-management, network and file-name
// functions of Windows.
#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <vector>

#include "win32/editors/device_path.h"

#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors {

namespace fs = std::filesystem;

namespace {

// True only when text begins with prefix. When text is shorter than prefix, compare takes the
// shorter substring, which cannot equal prefix, so the answer is false.
bool starts_with(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<std::string> unc_path_of(const fs::path& path) {
    std::wstring text = path.wstring();
    // A path already in "\\server\share" form is narrowed to UTF-8 and returned without any
    // network call.
    if (starts_with(text, L"\\\\")) return unicode::narrow(text);
    // Starts with 4096 bytes. On ERROR_MORE_DATA the call reports the size it needs in size, and
    // the buffer grows to the larger of that and double its current size. For example, a need of
    // 5000 bytes grows 4096 to 8192. After four failing rounds the answer is nullopt.
    std::vector<unsigned char> buffer(4096);
    for (int round = 0; round < 4; ++round) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD status = WNetGetUniversalNameW(text.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
        if (status == NO_ERROR) {
            // The structure sits at the start of the buffer, and lpUniversalName points into that
            // same buffer, so it must be read before the buffer is resized or released.
            auto* info = reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buffer.data());
            if (info->lpUniversalName == nullptr) return std::nullopt;
            return unicode::narrow(info->lpUniversalName);
        }
        // Any status other than success or "more data" ends the lookup with no UNC form.
        if (status != ERROR_MORE_DATA) return std::nullopt;
        buffer.resize(std::max<std::size_t>(size, buffer.size() * 2));
    }
    return std::nullopt;
}

// Resolves the mount point, then the volume name "\\?\Volume...\", then the volume's device name,
// and puts that device name in place of the drive prefix. For example, "C:\docs\a.txt" with mount
// point "C:\" and device "\Device\HarddiskVolume3" gives "\Device\HarddiskVolume3\docs\a.txt".
std::optional<std::string> local_device_path_of(const fs::path& path) {
    std::wstring text = path.wstring();
    std::wstring mount_point(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(text.c_str(), mount_point.data(), static_cast<DWORD>(mount_point.size())))
        return std::nullopt;
    // Cuts the string at the NUL the call wrote, so the later comparison and concatenation use the
    // real length and not MAX_PATH + 1.
    mount_point.resize(wcslen(mount_point.c_str()));
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (!GetVolumeNameForVolumeMountPointW(mount_point.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return std::nullopt;
    volume.resize(wcslen(volume.c_str()));
    // Accepts only the form "\\?\" + name + "\". The substring then drops the four prefix
    // characters and the trailing backslash, leaving the bare name that QueryDosDeviceW expects.
    if (!starts_with(volume, L"\\\\?\\") || volume.size() < 6 || volume.back() != L'\\') return std::nullopt;
    std::wstring dos_name = volume.substr(4, volume.size() - 5);
    std::wstring device(MAX_PATH + 1, L'\0');
    if (QueryDosDeviceW(dos_name.c_str(), device.data(), static_cast<DWORD>(device.size())) == 0) return std::nullopt;
    // QueryDosDeviceW answers with a list of NUL-separated strings; cutting at the first NUL keeps
    // only the first target.
    device.resize(wcslen(device.c_str()));  // the first string of the answer
    std::wstring drive = mount_point;
    // "C:\" becomes "C:", so the rest of the path keeps its own leading backslash when it is
    // appended.
    if (!drive.empty() && drive.back() == L'\\') drive.pop_back();
    // The comparison is case-sensitive, so the path must begin with the mount point exactly as the
    // call returned it.
    if (!starts_with(text, drive)) return std::nullopt;
    return unicode::narrow(device + text.substr(drive.size()));
}

std::optional<std::string> device_path_of(const fs::path& path, const std::optional<std::string>& unc_path) {
    // Drops one of the two leading backslashes, so "\\srv\share\a.txt" becomes
    // "\Device\Mup\srv\share\a.txt".
    if (unc_path) return "\\Device\\Mup" + unc_path->substr(1);
    return local_device_path_of(path);
}

fs::path long_path_of(const fs::path& path) {
    std::wstring text = path.wstring();
    // The size query counts the terminating NUL, and the second call returns the length without
    // it. If n is not below needed, the name changed between the calls. On any failure the input
    // path is returned unchanged, unlike short_path_of, which returns an empty path.
    DWORD needed = GetLongPathNameW(text.c_str(), nullptr, 0);
    if (needed == 0) return path;
    std::wstring buffer(needed, L'\0');
    DWORD n = GetLongPathNameW(text.c_str(), buffer.data(), needed);
    if (n == 0 || n >= needed) return path;
    buffer.resize(n);
    return fs::path(buffer);
}

fs::path short_path_of(const fs::path& path) {
    std::wstring text = path.wstring();
    DWORD needed = GetShortPathNameW(text.c_str(), nullptr, 0);
    // Returns an empty path on failure, for example for a file that does not exist.
    if (needed == 0) return {};
    std::wstring buffer(needed, L'\0');
    DWORD n = GetShortPathNameW(text.c_str(), buffer.data(), needed);
    if (n == 0 || n >= needed) return {};
    buffer.resize(n);
    return fs::path(buffer);
}

std::string device_dirname(const std::string& device_path) {
    // Returns everything before the last backslash: "\Device\Mup\srv\a.txt" gives
    // "\Device\Mup\srv". With no backslash the result is empty, and a trailing backslash is simply
    // cut off.
    auto slash = device_path.rfind('\\');
    return slash == std::string::npos ? std::string() : device_path.substr(0, slash);
}

}  // namespace tessark::win32::editors
