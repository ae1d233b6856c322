#pragma once
// Small text helpers on byte strings that the protocols need everywhere: trimming a set of
// ASCII blanks, ASCII lower case (never locale-dependent: header names, schemes, host names),
// and appending one code point as UTF-8.
#include <string>
#include <string_view>

namespace tessark::text {

// Blanks, tabs and line ends: what a header value or a list entry is trimmed of.
inline constexpr std::string_view SPACE = " \t\r\n";

// The text without the leading and trailing characters of `chars`.
std::string trim(std::string_view s, std::string_view chars = SPACE);
// The text with A-Z turned into a-z; every other byte unchanged.
std::string lower(std::string_view s);
// Appends the code point as UTF-8 (one to four bytes). The caller passes a code point below
// 0x110000.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tessark::text
