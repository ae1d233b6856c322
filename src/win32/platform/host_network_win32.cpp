// Windows side of the HTTP client's platform needs: the current user's proxy configuration
// (WinHTTP's view of the Internet settings plus the "DefaultConnectionSettings" value), name
// resolution for PAC scripts, the host's DNS name and the program's folder.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <vector>

#include "tessark/base/util/host_network.h"
#include "tessark/base/util/unicode.h"

namespace tessark::http {

namespace {

// Converts a WinHTTP-allocated wide string to UTF-8 and then releases it with GlobalFree, so each
// proxy field is freed right after it is copied; a null field becomes nullopt.
std::optional<std::string> take(LPWSTR text) {
    if (!text) return std::nullopt;
    std::string out = unicode::narrow(text);
    GlobalFree(text);
    return out;
}

// Scoped Winsock 2.2 start-up: WSACleanup runs in the destructor only when WSAStartup succeeded,
// which keeps start-ups and clean-ups balanced for each resolve_host call.
struct WinsockUser {
    bool ok;
    WinsockUser() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUser() {
        if (ok) WSACleanup();
    }
};

}  // namespace

std::optional<IEProxyConfig> read_ie_proxy_config() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG raw{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&raw)) return std::nullopt;
    IEProxyConfig config;
    config.auto_detect = raw.fAutoDetect != FALSE;
    config.auto_config_url = take(raw.lpszAutoConfigUrl);
    config.proxy = take(raw.lpszProxy);
    config.proxy_bypass = take(raw.lpszProxyBypass);

    // A missing key or value is not an error: default_connection_settings then stays unset, while
    // the WinHTTP fields are still returned.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                      0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 0;
        // The first query passes no buffer and only learns the size; the second fills the buffer,
        // and the resize keeps just the bytes that call reports.
        if (RegQueryValueExW(key, L"DefaultConnectionSettings", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<std::uint8_t> bytes(size);
            if (RegQueryValueExW(key, L"DefaultConnectionSettings", nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS) {
                bytes.resize(size);
                config.default_connection_settings = std::move(bytes);
            }
        }
        RegCloseKey(key);
    }
    return config;
}

std::optional<std::string> resolve_host(const std::string& host) {
    WinsockUser winsock;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    auto* address = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    const char* ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    freeaddrinfo(result);
    if (!ok) return std::nullopt;
    return std::string(text);
}

std::string local_fqdn() {
    wchar_t name[256] = {};
    DWORD size = 256;
    // On success, size holds the characters written without the NUL; the zero-filled buffer keeps
    // the name terminated for narrow.
    if (GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size)) return unicode::narrow(name);
    return "localhost";
}

std::string my_ip_address() {
    // Resolves the host's own DNS name; when that fails, the loopback address stands in.
    if (auto own = resolve_host(local_fqdn())) return *own;
    return "127.0.0.1";
}

std::filesystem::path program_dir() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return std::filesystem::path(buffer).parent_path();
}

}  // namespace tessark::http
