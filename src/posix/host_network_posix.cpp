// Linux/macOS side of the HTTP client's platform needs. There is no user proxy configuration
// to read here (the proxy settings map stays empty); names resolve through getaddrinfo.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <system_error>

#include "tessark/base/util/host_network.h"

namespace tessark::http {

// This platform has no user proxy configuration to read, so callers get nothing here.
std::optional<IEProxyConfig> read_ie_proxy_config() { return std::nullopt; }

std::optional<std::string> resolve_host(const std::string& host) {
    addrinfo hints{};
    // IPv4 only: the answer is the first result's address as dotted text, or nothing when
    // resolution or formatting fails.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    auto* address = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    const char* ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    // The result list is freed before the check on ok, because text already holds the formatted
    // copy.
    freeaddrinfo(result);
    if (!ok) return std::nullopt;
    return std::string(text);
}

std::string local_fqdn() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is kept back from gethostname, so the zeroed buffer stays terminated even if the
    // name is cut short.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    std::string fqdn = name;
    if (getaddrinfo(name, nullptr, &hints, &result) == 0 && result) {
        // The canonical name replaces the short host name only when it contains a dot; otherwise
        // the plain host name from gethostname is kept.
        if (result->ai_canonname && std::strchr(result->ai_canonname, '.')) fqdn = result->ai_canonname;
        freeaddrinfo(result);
    }
    return fqdn;
}

std::string my_ip_address() {
    // The address of the interface a datagram socket would use; nothing is sent.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(53);
        inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // On a datagram socket, connect only picks the route and binds a local address, and
        // getsockname then reads that address.
        if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
                close(fd);
                return text;
            }
        }
        close(fd);
    }
    // Fallback order: the routed interface address, then the address of the machine's own name,
    // then loopback.
    if (auto own = resolve_host(local_fqdn())) return *own;
    return "127.0.0.1";
}

std::filesystem::path program_dir() {
    std::error_code ec;
    // Where /proc/self/exe cannot be read (for example on macOS), the current directory is
    // answered instead; with ec, that call answers an empty path if it fails too.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace tessark::http
