/*
 * Replaces credential values with MASK in the forms in which requests reach logs and error
 * reports: request texts, header maps, JSON header objects, free header text dumps and URLs. Every
 * header check goes through CREDENTIAL_HEADERS compared without case. mask_header_text walks the
 * text one character at a time and hands off to _header_line at the start of each line and to
 * _quoted_pair at each quote. Each helper appends the masked piece and returns the position after
 * it, or returns the position unchanged, which tells the caller to copy the character itself. URL
 * values go through mask_url from url_mask.h.
 */
#include "tessark/net/masking.h"

#include <array>
#include <cctype>

namespace tessark::masking {
namespace {

constexpr std::array<std::string_view, 4> CREDENTIAL_HEADERS = {"Authorization", "Proxy-Authorization", "Cookie",
                                                                "Set-Cookie"};

// Each byte goes to tolower as unsigned char, because a negative char would be undefined behaviour
// there.
bool _iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool _is_blank(char c) { return c == ' ' || c == '\t'; }

// The credential header whose name starts text at pos (compared without case), or empty.
std::string_view _header_at(std::string_view text, std::size_t pos) {
    // The longest name that matches wins, so a name that is a prefix of another cannot cut the
    // longer one short.
    std::string_view best;
    for (auto name : CREDENTIAL_HEADERS)
        if (pos + name.size() <= text.size() && _iequals(text.substr(pos, name.size()), name) &&
            name.size() > best.size())
            best = name;
    return best;
}

// A quoted pair 'Name': 'value' (or with ":" / "=" and either quote) starting at pos with the
// opening quote of the name. On a match appends the masked pair to out and returns the
// position after it; otherwise returns pos.
std::size_t _quoted_pair(std::string_view text, std::size_t pos, std::string& out) {
    // The name must be closed by the same quote that opens it. For example, with {'Cookie': 'abc'}
    // and pos 1, end is 8, the colon is at 9, value_start is 11, and the output is 'Cookie':
    // 'MASK' with 16 returned, the position of the "}".
    char quote = text[pos];
    for (auto name : CREDENTIAL_HEADERS) {
        std::size_t end = pos + 1 + name.size();
        if (end >= text.size() || text[end] != quote || !_iequals(text.substr(pos + 1, name.size()), name)) continue;
        std::size_t i = end + 1;
        while (i < text.size() && _is_blank(text[i])) ++i;
        if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
        ++i;
        while (i < text.size() && _is_blank(text[i])) ++i;
        std::size_t value_start = i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            char value_quote = text[i++];
            while (i < text.size() && text[i] != value_quote) i += text[i] == '\\' ? 2 : 1;
            if (i >= text.size()) i = text.size();
            out.append(text.substr(pos, value_start - pos));
            out += value_quote;
            out += MASK;
            if (i < text.size()) {
                out += value_quote;
                ++i;
            }
            return i;
        }
        // An unquoted value runs to the next separator or line end, and the separator itself is
        // left for the caller to copy.
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ';' && text[i] != '\n' &&
               text[i] != '\r')
            ++i;
        out.append(text.substr(pos, value_start - pos));
        out += MASK;
        return i;
    }
    return pos;
}

// A header line "Name: value" whose name starts at pos; appends the masked line (without its
// line end) and returns the position of the line end, or returns pos when it is no such line.
std::size_t _header_line(std::string_view text, std::size_t pos, std::string& out) {
    std::string_view name = _header_at(text, pos);
    if (name.empty()) return pos;
    std::size_t i = pos + name.size();
    while (i < text.size() && _is_blank(text[i])) ++i;
    // A credential name not followed by a colon, such as "Cookies" in prose, is no header line.
    if (i >= text.size() || text[i] != ':') return pos;
    // The output always has one space after the colon, whatever spacing the text had: "Cookie:a=1"
    // becomes "Cookie: MASK".
    out.append(text.substr(pos, i + 1 - pos));
    out += ' ';
    out += MASK;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    return i;
}

}  // namespace

bool is_credential_header(std::string_view name) {
    for (auto header : CREDENTIAL_HEADERS)
        if (_iequals(name, header)) return true;
    return false;
}

std::string mask_request_text(std::string_view text) {
    constexpr std::string_view DOZ = ".doz";
    // The ".doz" test is case-sensitive.
    if (text.size() >= DOZ.size() && text.substr(text.size() - DOZ.size()) == DOZ) return std::string(text);
    // "user:abc" becomes "user:MASK", "abc" becomes "MASK", and "x:" and the empty text come back
    // unchanged.
    auto colon = text.rfind(':');
    std::size_t token_start = colon == std::string_view::npos ? 0 : colon + 1;
    if (token_start >= text.size()) return std::string(text);  // nothing after the colon
    return std::string(text.substr(0, token_start)) + MASK;
}

HeaderMap mask_headers(const HeaderMap& headers) {
    HeaderMap out;
    for (const auto& [name, value] : headers) out.emplace(name, is_credential_header(name) ? MASK : value);
    return out;
}

Json mask_headers(const Json& headers) {
    // A value that is not an object, such as null or a string, is returned as it is.
    if (!headers.is_object()) return headers;
    Json out = Json::object();
    for (const auto& [name, value] : headers.items()) out[name] = is_credential_header(name) ? Json(MASK) : value;
    return out;
}

std::string mask_header_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // line_start is true at the start and after each "\n". After a masked header line it stays
    // false until the copied line end sets it again.
    bool line_start = true;
    std::size_t i = 0;
    while (i < text.size()) {
        if (line_start) {
            std::size_t j = i;
            while (j < text.size() && _is_blank(text[j])) ++j;
            out.append(text.substr(i, j - i));
            i = j;
            line_start = false;
            if (i >= text.size()) break;
            if (std::size_t next = _header_line(text, i, out); next != i) {
                i = next;
                continue;
            }
        }
        char c = text[i];
        if (c == '"' || c == '\'') {
            // Quoted pairs are tried anywhere, including at a line start where no header line
            // matched.
            if (std::size_t next = _quoted_pair(text, i, out); next != i) {
                i = next;
                continue;
            }
        }
        out += c;
        line_start = c == '\n';
        ++i;
    }
    return out;
}

std::string mask_authenticator(std::string_view url) {
    constexpr std::string_view NAME = "_authenticator";
    auto query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);
    // Only the query before any "#" is scanned, and the fragment is appended unchanged.
    auto fragment = url.find('#', query);
    std::size_t query_end = fragment == std::string_view::npos ? url.size() : fragment;
    std::string out(url.substr(0, query + 1));
    std::size_t i = query + 1;
    // Using <= processes the last parameter, even an empty one, exactly once.
    // "a?x=1&_authenticator=s#f" gives "a?x=1&_authenticator=MASK#f".
    while (i <= query_end) {
        std::size_t amp = url.find('&', i);
        std::size_t end = (amp == std::string_view::npos || amp > query_end) ? query_end : amp;
        std::string_view param = url.substr(i, end - i);
        auto eq = param.find('=');
        // The name is compared with case, and an empty value is kept as it is.
        if (eq != std::string_view::npos && param.substr(0, eq) == NAME && eq + 1 < param.size()) {
            out.append(param.substr(0, eq + 1));
            out += MASK;
        } else {
            out.append(param);
        }
        if (end < query_end) out += '&';
        i = end + 1;
    }
    out.append(url.substr(query_end));
    return out;
}

HeaderMap mask_url_headers(const HeaderMap& headers) {
    HeaderMap out;
    for (const auto& [name, value] : headers) {
        // Only these three names, compared without case, have their values passed through
        // mask_url.
        bool carries_url = _iequals(name, "Location") || _iequals(name, "Content-Location") || _iequals(name, "Refresh");
        out.emplace(name, carries_url ? mask_url(value) : value);
    }
    return out;
}

Json masked_request(const SentRequest& request) {
    Json headers = Json::object();
    // The JSON holds only method, URL and headers, so a body never reaches a report.
    for (const auto& [name, value] : request.headers) headers[name] = is_credential_header(name) ? MASK : value;
    Json out = Json::object();
    out["method"] = request.method;
    out["url"] = mask_url(request.url);
    out["headers"] = std::move(headers);
    return out;
}

}  // namespace tessark::masking
