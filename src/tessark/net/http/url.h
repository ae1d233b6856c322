#pragma once
// The pieces of a URL that the client and the proxy code need: its parts, its network location,
// and a reference resolved against a base (a redirect's "Location").
#include <optional>
#include <string>

namespace tessark::http {

// Parts of a URL (empty when missing); `port` is the explicit port or the scheme's default.
struct UrlParts {
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    int port = 0;
    bool explicit_port = false;
};
std::optional<UrlParts> parse_url(const std::string& url);
// "host" or "host:port" as written in the URL (the network location without user information).
std::string netloc(const std::string& url);
// A URL resolved against a base (for "Location").
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace tessark::http
