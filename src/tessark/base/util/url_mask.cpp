// URL and token masking for logs and reports. URLs in free text are found by their "://": the
// scheme before it and everything up to the next white space, quote or angle bracket; the log
// lines of this program put URLs between blanks or quotes, so nothing of a query value can be
// left outside the match.
#include "tessark/base/util/url_mask.h"

#include <cctype>

namespace tessark::masking {
namespace {

bool _is_base64url(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

bool _is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool _ends_url(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool _is_trailing_punctuation(char c) {
    return c == ',' || c == ';' || c == '.' || c == ':' || c == '!' || c == '?' || c == ')' || c == ']' || c == '}';
}

// The parameters of a query or fragment text ("a=1&b"), each value masked.
void _mask_parameters(std::string_view params, std::string& out) {
    std::size_t i = 0;
    for (;;) {
        std::size_t amp = params.find('&', i);
        std::size_t end = amp == std::string_view::npos ? params.size() : amp;
        std::string_view param = params.substr(i, end - i);
        auto eq = param.find('=');
        if (eq == std::string_view::npos) {
            if (!param.empty()) out += MASK;
        } else {
            out.append(param.substr(0, eq + 1));
            if (eq + 1 < param.size()) out += MASK;
        }
        if (amp == std::string_view::npos) break;
        out += '&';
        i = amp + 1;
    }
}

// The length of the token that starts at pos ("eyJ", then two more dot-separated Base64url
// segments), or 0 when no token starts there.
std::size_t _token_length(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 3) != "eyJ") return 0;
    std::size_t i = pos;
    for (int segment = 0; segment < 3; ++segment) {
        std::size_t start = i;
        while (i < text.size() && _is_base64url(text[i])) ++i;
        if (segment < 2 && i == start) return 0;
        if (segment == 2) break;
        if (i >= text.size() || text[i] != '.') return 0;
        ++i;
    }
    return i - pos;
}

// The text with every token replaced by MASK.
std::string _mask_tokens(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::size_t length = _token_length(text, i)) {
            out.append(text.substr(copied, i - copied));
            out += MASK;
            copied = i + length;
            i = copied - 1;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// The start of the scheme that ends at `colon` ("://" follows), or npos when there is none.
std::size_t _scheme_start(std::string_view text, std::size_t colon) {
    std::size_t start = colon;
    while (start > 0 && _is_scheme_char(text[start - 1])) --start;
    while (start < colon && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
    return start < colon ? start : std::string_view::npos;
}

}  // namespace

std::string mask_url_userinfo(std::string_view url) {
    auto scheme = url.find("://");
    std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + MASK + std::string(url.substr(start + at));
}

std::string mask_query_values(std::string_view url) {
    auto query = url.find_first_of("?#");
    if (query == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, query));
    auto fragment = url.find('#', query);
    if (url[query] == '?') {
        std::size_t end = fragment == std::string_view::npos ? url.size() : fragment;
        out += '?';
        _mask_parameters(url.substr(query + 1, end - query - 1), out);
    }
    if (fragment != std::string_view::npos) {
        out += '#';
        _mask_parameters(url.substr(fragment + 1), out);
    }
    return out;
}

std::string mask_url(std::string_view url) { return mask_query_values(mask_url_userinfo(url)); }

std::string mask_secrets_in_text(std::string_view text) {
    std::string out;
    std::size_t copied = 0;  // text before this position is in `out` already
    bool changed = false;
    std::size_t i = 0;
    auto flush_to = [&](std::size_t pos) {
        out.append(text.substr(copied, pos - copied));
        copied = pos;
        changed = true;
    };
    while (i < text.size()) {
        if (std::size_t length = _token_length(text, i)) {
            flush_to(i);
            out += MASK;
            i = copied = i + length;
            continue;
        }
        if (text.compare(i, 3, "://") == 0) {
            std::size_t start = _scheme_start(text, i);
            if (start != std::string_view::npos && start >= copied) {
                std::size_t end = i + 3;
                while (end < text.size() && !_ends_url(text[end])) ++end;
                while (end > i + 3 && _is_trailing_punctuation(text[end - 1])) --end;
                flush_to(start);
                // A token inside the URL (a path segment) is masked as well.
                out += _mask_tokens(mask_url(text.substr(start, end - start)));
                i = copied = end;
                continue;
            }
        }
        ++i;
    }
    if (!changed) return std::string(text);
    flush_to(text.size());
    return out;
}

Json mask_strings_in(const Json& value, std::string (*mask)(std::string_view)) {
    if (value.is_string()) return mask(value.get_ref<const std::string&>());
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) out[key] = mask_strings_in(item, mask);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(mask_strings_in(item, mask));
        return out;
    }
    return value;
}

}  // namespace tessark::masking
