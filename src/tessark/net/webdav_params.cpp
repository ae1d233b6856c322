// The target and credentials of one request: the Authorization header and the cookies taken
// over from the browser.
#include "tessark/net/webdav_params.h"

#include <algorithm>

#include "tessark/base/util/text.h"

namespace tessark {

namespace {

using text::trim;
using text::lower;

// Gives the value of one hex digit in either case, and -1 for any other character; percent_decode
// reads -1 as "not an escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes. A "%" not followed by two hex digits is copied as it is, so "100%" and
// "%zz" pass unchanged while "%41" becomes "A".
std::string percent_decode(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// A quoted cookie value: the quotes removed, backslash escapes (\" \\ and octal \012) resolved.
std::string unquote_cookie(const std::string& value) {
    // Anything not wrapped in a pair of double quotes comes back unchanged, including a lone '"'.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string inner = value.substr(1, value.size() - 2), out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) {
            // Three digits after the backslash are read as one byte in base 8: "\012" gives 1*64 +
            // 1*8 + 2 = 10, a line feed.
            if (i + 3 < inner.size() && std::isdigit(static_cast<unsigned char>(inner[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(inner[i + 2])) &&
                std::isdigit(static_cast<unsigned char>(inner[i + 3]))) {
                out += static_cast<char>((inner[i + 1] - '0') * 64 + (inner[i + 2] - '0') * 8 + (inner[i + 3] - '0'));
                i += 3;
            } else {
                // Any other escaped character stands for itself. A backslash at the very end is
                // kept as it is.
                out += inner[++i];
            }
            continue;
        }
        out += inner[i];
    }
    return out;
}

// The match ignores case, so "Path" and "SECURE" from a pasted Set-Cookie line are dropped as
// well.
bool is_cookie_attribute(const std::string& name) {
    static const char* ATTRIBUTES[] = {"expires", "path", "comment", "domain", "max-age",
                                       "secure", "httponly", "version", "samesite"};
    std::string n = lower(name);
    return std::any_of(std::begin(ATTRIBUTES), std::end(ATTRIBUTES), [&](const char* a) { return n == a; });
}

}  // namespace

HeaderMap WebDAVParams::headers() const {
    HeaderMap out;
    // An empty auth_header counts as absent, so no empty Authorization header is sent.
    if (auth_header && !auth_header->empty()) out["Authorization"] = *auth_header;
    return out;
}

std::map<std::string, std::string> WebDAVParams::cookies() const {
    std::map<std::string, std::string> out;
    if (!cookie_header || cookie_header->empty()) return out;
    const std::string& text = *cookie_header;
    std::size_t i = 0;
    while (i < text.size()) {
        // One pair; a quoted value may hold ";".
        std::size_t eq = text.find('=', i);
        std::size_t semi = text.find(';', i);
        // A piece with no "=" before its ";" (such as "secure") is skipped whole.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            i = semi == std::string::npos ? text.size() : semi + 1;
            continue;
        }
        std::string name = trim(text.substr(i, eq - i));
        std::size_t v = eq + 1;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        std::string value;
        if (v < text.size() && text[v] == '"') {
            std::size_t end = v + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // With an unterminated quote the value runs to the end of the header. The clamp keeps
            // substr within the text and makes the search for a following ";" find none.
            end = std::min(end, text.size() - 1);
            // The quotes stay in the value for unquote_cookie. Anything between the closing quote
            // and the next ";" is dropped, so a="x;y"; b=1 gives a → x;y and b → 1.
            value = text.substr(v, end - v + 1);
            std::size_t next = text.find(';', end + 1);
            i = next == std::string::npos ? text.size() : next + 1;
        } else {
            std::size_t end = text.find(';', v);
            value = trim(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
            i = end == std::string::npos ? text.size() : end + 1;
        }
        if (name.empty() || is_cookie_attribute(name)) continue;
        // A name with a control character in it is no cookie name; sent on, a line end in it
        // would start a header line of its own.
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            continue;
        // Unquoting comes before percent decoding, so a "%3B" inside quotes still turns into ";".
        std::string decoded = percent_decode(unquote_cookie(value));
        // Line ends and NUL bytes stay encoded, so that the value stays within its header line.
        std::string encoded;
        // Decoding "%0A" yields a line feed, and this loop writes it back as "%0A".
        for (char c : decoded) {
            if (c == '\n')
                encoded += "%0A";
            else if (c == '\r')
                encoded += "%0D";
            else if (c == '\0')
                encoded += "%00";
            else
                encoded += c;
        }
        // When a name repeats, the last value wins.
        out[name] = encoded;
    }
    return out;
}

}  // namespace tessark
