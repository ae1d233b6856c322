#pragma once
// Server origins: the scheme, host and port a request acts for, in the canonical form
// "scheme://host:port" (scheme and host in lower case, the scheme's default port written out),
// the lists of trusted origins kept in the settings, and the decision whether a request for an
// origin may go ahead, must ask the user first, or is refused. Only web URLs (http, https) have
// an origin; anything else is never trusted and never handed to the shell.
#include <optional>
#include <string>
#include <vector>

namespace tessark::origins {

// Name of the setting (machine and user) that lists the trusted origins.
inline constexpr const char* TRUSTED_SERVERS = "TrustedServers";
// Machine setting: when 1 and the machine list is set, origins on no list are refused without
// asking.
inline constexpr const char* ONLY_TRUSTED_SERVERS = "OnlyTrustedServers";

// The canonical origin of an http or https URL with a host; absent for any other URL (no
// scheme, another scheme, no host, an unreadable port).
std::optional<std::string> origin_of(const std::string& url);

// True for an http or https URL with a host: the only URLs that go to the shell's browser.
bool is_web_url(const std::string& url);

// The origins of a list as stored: entries separated by ";", "," or white space, each a web
// URL (only its origin counts). Entries that are no web URL are left out, as are repeats; the
// order is kept.
std::vector<std::string> parse_list(const std::string& text);
// The stored form of a list: the origins joined by ";".
std::string format_list(const std::vector<std::string>& origins);

enum class Trust { trusted, ask, refused };

// The machine's list and the user's list as read from the settings, and the machine's switch.
struct TrustLists {
    std::vector<std::string> machine;
    std::vector<std::string> user;
    bool only_trusted = false;  // the machine's OnlyTrustedServers is 1
};

// Trusted when the origin is on either list; refused when the machine list is set (not empty)
// and only_trusted is on; else ask. `origin` is canonical (origin_of).
Trust decide(const std::string& origin, const TrustLists& lists);

// True when `url` may be followed from `from` by a redirect: the same origin, or an origin on
// either list. A target that is no web URL never is.
bool redirect_allowed(const std::string& from, const std::string& url, const TrustLists& lists);

}  // namespace tessark::origins
