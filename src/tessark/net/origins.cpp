// Server origins and the trust decision (see origins.h). The URL is read by the same parser the
// transport uses, so the origin checked is the host the request goes to.
#include "tessark/net/origins.h"

#include <algorithm>
#include <cctype>

#include "tessark/net/http/url.h"

namespace tessark::origins {

namespace {

std::string _lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool _contains(const std::vector<std::string>& list, const std::string& origin) {
    return std::find(list.begin(), list.end(), origin) != list.end();
}

// A host name of letters, digits, "-", "." and "_", or an IPv6 address in brackets: nothing a
// list separator, a percent sign or a byte outside ASCII could hide in (international names
// are written in their ASCII form).
bool _plain_host(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1,
                           [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
    return std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return c < 0x80 && (std::isalnum(c) || c == '-' || c == '.' || c == '_'); });
}

bool _is_separator(char c) { return c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

std::optional<std::string> origin_of(const std::string& url) {
    // Only an explicit scheme counts: a bare host name would otherwise be guessed as http.
    auto separator = url.find("://");
    if (separator == std::string::npos || separator == 0) return std::nullopt;
    std::string scheme = _lower(url.substr(0, separator));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // An empty authority ("http:///x") is no host, whatever a lenient parser makes of the path.
    if (separator + 3 >= url.size() || std::string("/\\?#").find(url[separator + 3]) != std::string::npos)
        return std::nullopt;
    auto parts = http::parse_url(url);
    if (!parts || parts->scheme != scheme || parts->host.empty() || !_plain_host(parts->host)) return std::nullopt;
    if (parts->port <= 0 || parts->port > 65535) return std::nullopt;
    return scheme + "://" + _lower(parts->host) + ":" + std::to_string(parts->port);
}

bool is_web_url(const std::string& url) { return origin_of(url).has_value(); }

std::vector<std::string> parse_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && _is_separator(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !_is_separator(text[end])) ++end;
        if (end > at) {
            if (auto origin = origin_of(text.substr(at, end - at)); origin && !_contains(out, *origin))
                out.push_back(*origin);
        }
        at = end;
    }
    return out;
}

std::string format_list(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& origin : list) {
        if (!out.empty()) out += ';';
        out += origin;
    }
    return out;
}

Trust decide(const std::string& origin, const TrustLists& lists) {
    if (_contains(lists.machine, origin) || _contains(lists.user, origin)) return Trust::trusted;
    if (lists.only_trusted && !lists.machine.empty()) return Trust::refused;
    return Trust::ask;
}

bool redirect_allowed(const std::string& from, const std::string& url, const TrustLists& lists) {
    auto target = origin_of(url);
    if (!target) return false;
    if (target == origin_of(from)) return true;
    return decide(*target, lists) == Trust::trusted;
}

}  // namespace tessark::origins
