#pragma once
// What the HTTP client needs from the operating system beyond sockets: the user's proxy
// configuration (Windows), name resolution and the host's own address for PAC scripts, the
// host's full name for proxy discovery, and the program's folder (the shipped root set lives
// there). Implemented per platform in src/posix and src/win32/platform.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessark::http {

// The raw proxy configuration of the current Windows user.
struct IEProxyConfig {
    bool auto_detect = false;                             // fAutoDetect
    std::optional<std::string> auto_config_url;           // lpszAutoConfigUrl
    std::optional<std::string> proxy;                     // lpszProxy
    std::optional<std::string> proxy_bypass;              // lpszProxyBypass
    // The binary value "DefaultConnectionSettings" of "...\Internet Settings\Connections".
    std::optional<std::vector<std::uint8_t>> default_connection_settings;
};

// Windows: WinHttpGetIEProxyConfigForCurrentUser plus the registry value; absent when the query
// fails and on other platforms.
std::optional<IEProxyConfig> read_ie_proxy_config();

// The first IPv4 address of a host name (dotted text), absent when it does not resolve.
std::optional<std::string> resolve_host(const std::string& host);
// The address of this host as PAC scripts see it ("127.0.0.1" when unknown).
std::string my_ip_address();
// The host's fully qualified name (may have no dot).
std::string local_fqdn();
// The folder of the running program.
std::filesystem::path program_dir();

}  // namespace tessark::http
