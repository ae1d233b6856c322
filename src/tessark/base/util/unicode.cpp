// The UTF-8 <-> UTF-16 conversions are written by hand so that they behave the same on every
// platform and can be tested natively (the standard library's converters are deprecated, the
// Win32 ones exist only on Windows); normalisation itself comes from the platform.
#include "tessark/base/util/text.h"
#include "tessark/base/util/unicode.h"

#include <cstdint>
#include <type_traits>

namespace tessark::unicode {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Reads one code point at text[i]; advances i. Ill-formed sequences give REPLACEMENT and
// advance by the longest prefix that could have started a valid sequence (at least one byte).
char32_t _next(std::string_view text, std::size_t& i, bool& valid) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    valid = true;
    if (c < 0x80) {
        ++i;
        return c;
    }
    int length;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;   // no overlong forms
        if (c == 0xED) hi = 0x9F;   // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;   // at most U+10FFFF
    } else {
        ++i;
        valid = false;
        return REPLACEMENT;
    }
    ++i;
    for (int k = 1; k < length; ++k, ++i) {
        if (i >= text.size()) {
            valid = false;
            return REPLACEMENT;
        }
        unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            valid = false;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

template <typename CharT>
void _append_utf16(std::basic_string<CharT>& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<CharT>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<CharT>(0xD800 + (cp >> 10));
        out += static_cast<CharT>(0xDC00 + (cp & 0x3FF));
    }
}

template <typename CharT>
std::string _from_utf16(std::basic_string_view<CharT> text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = static_cast<std::uint16_t>(text[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
            char32_t v = static_cast<std::uint16_t>(text[i + 1]);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        text::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
    }
    return out;
}

std::string _normalize(std::string_view utf8, bool compose) {
    if (utf8.empty() || !is_valid_utf8(utf8)) return std::string(utf8);
    return detail::normalize_valid(utf8, compose);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    bool valid = true;
    while (i < bytes.size()) {
        _next(bytes, i, valid);
        if (!valid) return false;
    }
    return true;
}

std::string nfc(std::string_view utf8) { return _normalize(utf8, true); }
std::string nfd(std::string_view utf8) { return _normalize(utf8, false); }

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    bool valid;
    while (i < utf8.size()) _append_utf16(out, _next(utf8, i, valid));
    return out;
}

std::string from_utf16(std::u16string_view utf16) { return _from_utf16(utf16); }

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    bool valid;
    while (i < utf8.size()) {
        char32_t cp = _next(utf8, i, valid);
        if constexpr (sizeof(wchar_t) == 2) {
            _append_utf16(out, cp);
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
    return out;
}

std::string narrow(std::wstring_view wide) {
    if constexpr (sizeof(wchar_t) == 2) {
        return _from_utf16(wide);
    } else {
        std::string out;
        out.reserve(wide.size());
        for (wchar_t w : wide) {
            auto cp = static_cast<char32_t>(w);
            text::append_utf8(out, (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? REPLACEMENT : cp);
        }
        return out;
    }
}

namespace {
// Templates so that only the branch of the platform's path type is compiled.
template <typename Path>
std::string _path_to_utf8(const Path& path) {
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
        return narrow(path.native());
    } else {
        return path.native();
    }
}

template <typename Path>
Path _path_from_utf8(std::string_view utf8) {
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
        return Path(widen(utf8));
    } else {
        return Path(std::string(utf8));
    }
}
}  // namespace

std::string path_to_utf8(const std::filesystem::path& path) { return _path_to_utf8(path); }

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return _path_from_utf8<std::filesystem::path>(utf8);
}

}  // namespace tessark::unicode
