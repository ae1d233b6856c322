/*
 * Turns the user's Windows proxy configuration into the settings map described in the header, and
 * decides whether a URL skips the proxy. proxy_settings_from parses the proxy string and the
 * bypass list. The bypass list is stored with commas, so it can go to should_bypass unchanged.
 * should_bypass tries each entry in turn as a wildcard, an IPv4 address or network, a "*" pattern,
 * or a name with an optional port, using the local ipv4 and glob_match helpers.
 */
#include "tessark/net/http/proxy_settings.h"
#include "tessark/net/http/url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <vector>

#include "tessark/net/http/transport.h"
#include "tessark/base/util/text.h"

namespace tessark::http {

namespace {

std::string trim(std::string_view s) { return text::trim(s, " \t"); }
using text::lower;

// getline keeps empty items between two separators but yields no item after a trailing one:
// "a;;b;" gives "a", "", "b".
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

std::string with_scheme(const std::string& proxy) {
    if (proxy.rfind("http://", 0) == 0) return proxy;
    return "http://" + proxy;
}

std::optional<std::uint32_t> ipv4(const std::string& text) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = text.find('.', i);
        if (j == std::string::npos) j = text.size();
        std::string part = text.substr(i, j - i);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        int n = std::stoi(part);
        if (n > 255) return std::nullopt;
        value = (value << 8) | static_cast<std::uint32_t>(n);
        ++parts;
        i = j + 1;
        if (j == text.size()) break;
    }
    if (parts != 4) return std::nullopt;
    return value;
}

// `text` against a pattern in which "*" stands for any run of characters (none included).
bool glob_match(const std::string& pattern, const std::string& text) {
    // `star` remembers the last "*" seen and `resume` the text position it has absorbed up to. On
    // a mismatch the star takes one more character and matching restarts after it. Example: "*.b"
    // against "a.x.b" fails at 'x', then succeeds once the star has taken "a.x".
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

Json proxy_settings_from(const IEProxyConfig& config) {
    Json settings = Json::object();
    bool discovery = config.auto_detect;
    if (config.default_connection_settings) {
        const auto& bytes = *config.default_connection_settings;
        // A stored connection blob replaces auto_detect: it gives true only when the blob has more
        // than 8 bytes and the bit of value 8 is set in byte index 8. A shorter blob gives false.
        discovery = bytes.size() > 8 && (bytes[8] & 8) != 0;
    }
    settings["auto_discovery"] = discovery;
    settings["auto_config_url"] = config.auto_config_url ? Json(*config.auto_config_url) : Json(nullptr);
    Json proxies = Json::object();
    if (config.proxy && !config.proxy->empty()) {
        const std::string& text = *config.proxy;
        // With ";" the string is per scheme, e.g. "http=p:80;https=p:443". Only the http= and
        // https= entries are taken, and a later entry for a scheme overwrites an earlier one.
        // Without ";" the single proxy serves both schemes.
        if (text.find(';') != std::string::npos) {
            for (const auto& entry : split(text, ';')) {
                for (const char* scheme : {"http", "https"}) {
                    std::string prefix = std::string(scheme) + "=";
                    if (entry.rfind(prefix, 0) != 0) continue;
                    std::string rest = entry.substr(prefix.size());
                    // Anything from a further "=" in the value is dropped.
                    rest = rest.substr(0, rest.find('='));
                    proxies[scheme] = with_scheme(rest);
                }
            }
        } else {
            proxies["http"] = with_scheme(text);
            proxies["https"] = with_scheme(text);
        }
    }
    if (config.proxy_bypass && !config.proxy_bypass->empty()) {
        std::string bypass = *config.proxy_bypass;
        // Semicolons become commas so the value is the comma list should_bypass reads; entries
        // such as "<local>" pass through unchanged.
        std::replace(bypass.begin(), bypass.end(), ';', ',');
        proxies["no_proxy"] = bypass;
    }
    settings["proxies"] = proxies;
    return settings;
}

Json get_proxy_settings() {
    auto config = read_ie_proxy_config();
    if (!config) return Json::object();
    return proxy_settings_from(*config);
}

bool should_bypass(const std::string& url, const std::string& no_proxy) {
    auto parts = parse_url(url);
    // A URL that does not parse never bypasses.
    if (!parts) return false;
    std::string host = lower(parts->host);
    // Brackets are stripped so "[::1]" compares as "::1"; ipv4 fails for it, so it is matched only
    // by the name rules.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto host_ip = ipv4(host);
    for (std::string entry : split(no_proxy, ',')) {
        entry = lower(trim(entry));
        if (entry.empty()) continue;
        if (entry == "*") return true;
        // IP entries are tried only for IPv4 hosts. An entry that is not a plain address or
        // network falls through to the name rules, so "10.*" still matches as a pattern.
        if (host_ip) {
            auto slash = entry.find('/');
            auto network = ipv4(entry.substr(0, slash));
            if (network) {
                int bits = 32;
                if (slash != std::string::npos) {
                    try {
                        bits = std::stoi(entry.substr(slash + 1));
                    } catch (...) {
                        continue;
                    }
                    if (bits < 0 || bits > 32) continue;
                }
                std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
                if ((*host_ip & mask) == (*network & mask)) return true;
                continue;
            }
        }
        std::optional<int> port;
        // The port is taken from after the last colon unless the entry contains "]". When the text
        // after that colon is no number, the entry keeps its colon and has no port.
        if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos) {
            try {
                port = std::stoi(entry.substr(colon + 1));
                entry = entry.substr(0, colon);
            } catch (...) {
            }
        }
        // The port is compared with the port parse_url reports for the URL.
        if (port && *port != parts->port) continue;
        if (entry.find('*') != std::string::npos) {
            // Windows writes bypass entries as patterns: "*.intern.example", "10.*", "192.168.*".
            if (glob_match(entry, host)) return true;
            continue;
        }
        while (!entry.empty() && entry.front() == '.') entry.erase(entry.begin());
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace tessark::http
