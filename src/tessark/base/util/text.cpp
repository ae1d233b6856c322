/*
 * ASCII-only trimming and lower-casing plus encoding of one code point as UTF-8, working on plain
 * byte strings without any locale.
 */
#include "tessark/base/util/text.h"

namespace tessark::text {

std::string trim(std::string_view s, std::string_view chars) {
    auto b = s.find_first_not_of(chars);
    // When every character is in chars, or s is empty, no non-trimmed position exists and the
    // result is empty.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace tessark::text
