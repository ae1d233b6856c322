// Web URLs to the shell, dangerous file types and the Mark of the Web (see web_shell.h).
#include "win32/web_shell.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <urlmon.h>

#include "tessark/base/log.h"
#include "tessark/base/util/dangerous_types.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/masking.h"
#include "tessark/net/origins.h"

namespace tessark::win32 {

namespace {

// The URL without query and fragment.
std::string _without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

bool open_web_url(const std::string& url, const char* caller) {
    // Only URLs that is_web_url accepts reach the shell; a refused URL is logged masked.
    if (!origins::is_web_url(url)) {
        logger().warning("%s -> [refused, not a web URL, url=%s]", caller, masking::mask_url(url));
        return false;
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", unicode::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success; 32 or less is an error code.
    if (result <= 32) {
        logger().warning("%s -> [ShellExecute failed, %d, url=%s]", caller, static_cast<int>(result),
                         masking::mask_url(url));
        return false;
    }
    return true;
}

bool is_dangerous_file_type(const std::filesystem::path& file) {
    const std::string extension = dangerous_types::extension_of(file);
    // A file without an extension never counts as dangerous. The portable list is checked first,
    // and AssocIsDangerous only when the list does not name the extension.
    if (extension.empty()) return false;
    if (dangerous_types::runs_code_on_windows(extension)) return true;
    return AssocIsDangerous(unicode::widen(extension).c_str()) != FALSE;
}

DWORD zone_of_url(const std::string& url) {
    // The result stays the Internet zone when no security manager can be created or the URL cannot
    // be mapped.
    DWORD zone = URLZONE_INTERNET;
    IInternetSecurityManager* manager = nullptr;
    if (FAILED(CoInternetCreateSecurityManager(nullptr, &manager, 0)) || !manager) return zone;
    DWORD mapped = 0;
    if (SUCCEEDED(manager->MapUrlToZone(unicode::widen(url).c_str(), &mapped, 0))) zone = mapped;
    manager->Release();
    return zone;
}

std::string zone_identifier_text(DWORD zone, const std::string& host_url) {
    std::string text = "[ZoneTransfer]\r\nZoneId=" + std::to_string(zone) + "\r\n";
    if (!host_url.empty()) text += "HostUrl=" + host_url + "\r\n";
    return text;
}

bool mark_of_the_web(const std::filesystem::path& file, const std::string& url) {
    const DWORD zone = zone_of_url(url);
    // Intranet, trusted and local zones leave the file unmarked and return false.
    if (zone != URLZONE_INTERNET && zone != URLZONE_UNTRUSTED) return false;
    const std::string text = zone_identifier_text(zone, _without_query(url));
    // The ":Zone.Identifier" suffix names an alternate data stream of the file; CREATE_ALWAYS
    // replaces any earlier mark, and a volume without streams fails here and is logged.
    const std::wstring stream = file.wstring() + L":Zone.Identifier";
    HANDLE handle = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        logger().warning("OSAdapter#mark_of_the_web() -> [not written, error=%lu, file=%s]", GetLastError(),
                         unicode::path_to_utf8(file));
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(handle);
    // A short write counts as failure even though the stream now exists.
    return ok && written == text.size();
}

}  // namespace tessark::win32
