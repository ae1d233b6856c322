#pragma once
// Unicode helpers on UTF-8 text: normalisation (NFC/NFD), validity, and the UTF-8 <-> UTF-16
// conversions of the Win32 boundary.
#include <filesystem>
#include <string>
#include <string_view>

namespace tessark::unicode {

// Canonical composition / decomposition of UTF-8 text. Text that is not valid UTF-8 is
// returned unchanged.
std::string nfc(std::string_view utf8);
std::string nfd(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16 and back. Ill-formed input (bad UTF-8 sequences, unpaired surrogates)
// becomes U+FFFD; embedded NULs are kept.
std::u16string to_utf16(std::string_view utf8);
std::string from_utf16(std::u16string_view utf16);

// The wide strings of the platform's API: UTF-16 where wchar_t has 16 bits (Windows), UTF-32
// elsewhere. Same replacement rules as above.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// A path as UTF-8 text, and a path from UTF-8 text (never through the ANSI code page).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);

namespace detail {
// Platform primitive: normalisation of valid, non-empty UTF-8 (compose: NFC, else NFD).
std::string normalize_valid(std::string_view utf8, bool compose);
}  // namespace detail

}  // namespace tessark::unicode
