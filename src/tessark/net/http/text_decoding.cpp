/*
 * Implements the decoding rules stated in the header. charset_of finds the declared or default
 * charset, and decode_text dispatches on its lowercased name. UTF-8 and ASCII go through a repair
 * pass, Latin-1 and Windows-1252 through direct byte mapping, and anything else through a libxml2
 * converter, with UTF-8 repair as the last fallback. Every path yields UTF-8, either through
 * append_utf8 or by copying sequences already checked as valid.
 */
#include "tessark/net/http/text_decoding.h"

// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/base/log.h"
#include "tessark/base/util/text.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tessark::http {

namespace {

using text::lower;
std::string trim(std::string_view s) { return text::trim(s, " \t"); }
using text::append_utf8;

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// UTF-8 with every invalid sequence replaced; `valid` tells whether there was none.
std::string utf8_repaired(const std::string& in, bool* valid = nullptr) {
    std::string out;
    out.reserve(in.size());
    bool ok = true;
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        // The sequence length comes from the lead byte: 110xxxxx has one continuation byte,
        // 1110xxxx two, 11110xxx three. A stray continuation byte or 0xF8..0xFF gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            ok = false;
            append_utf8(out, REPLACEMENT);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and
        // 0x07 for four-byte sequences.
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool good = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= in.size()) {
                good = false;
                break;
            }
            auto cc = static_cast<unsigned char>(in[i + k]);
            if ((cc >> 6) != 2) {
                good = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, values above U+10FFFF and UTF-16 surrogates are rejected even when the
        // byte pattern is well formed: "\xC0\x80" encodes 0 in two bytes and fails the first test.
        if (good && ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
                     cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            good = false;
        // Only the lead byte is replaced and decoding resumes at the next byte, so each following
        // continuation byte gets its own U+FFFD. "\xE2\x82" at the end of the input gives two
        // replacement characters.
        if (!good) {
            ok = false;
            append_utf8(out, REPLACEMENT);
            ++i;
            continue;
        }
        out.append(in, i, extra + 1);
        i += extra + 1;
    }
    if (valid) *valid = ok;
    return out;
}

std::string latin1(const std::string& in) {
    std::string out;
    out.reserve(in.size() * 2);
    // Each byte is its own code point; bytes 0x80 and up take two UTF-8 bytes, hence the doubled
    // reservation.
    for (unsigned char c : in) append_utf8(out, c);
    return out;
}

// Windows-1252: ISO-8859-1 with printable characters in 0x80..0x9F.
std::string cp1252(const std::string& in) {
    static const std::uint16_t HIGH[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                           0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    out.reserve(in.size() * 2);
    // Only bytes 0x80..0x9F go through the table, indexed from 0x80; all other bytes map as in
    // latin1.
    for (unsigned char c : in) append_utf8(out, c >= 0x80 && c < 0xA0 ? HIGH[c - 0x80] : c);
    return out;
}

// Any other charset through libxml2's converters; absent when it has none for the name or the
// bytes do not convert.
std::optional<std::string> via_libxml2(const std::string& body, const std::string& charset) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(charset.c_str());
    if (!handler) return std::nullopt;
    // The body is copied into a libxml2 buffer because xmlCharEncInFunc converts from one buffer
    // into another.
    xmlBufferPtr in = xmlBufferCreateSize(body.size() + 1);
    xmlBufferPtr out = xmlBufferCreateSize(body.size() * 2 + 16);
    xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(body.data()), static_cast<int>(body.size()));
    int result = xmlCharEncInFunc(handler, out, in);
    std::optional<std::string> text;
    // A result is kept only when the conversion reported no error and consumed the whole input.
    // Bytes left in `in`, such as an invalid or truncated tail, make the answer absent, and
    // decode_text then falls back to UTF-8 repair.
    if (result >= 0 && xmlBufferLength(in) == 0)
        text = std::string(reinterpret_cast<const char*>(xmlBufferContent(out)), xmlBufferLength(out));
    xmlBufferFree(in);
    xmlBufferFree(out);
    xmlCharEncCloseFunc(handler);
    return text;
}

}  // namespace

std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
    if (!content_type) return std::nullopt;
    std::string value = *content_type;
    std::size_t start = 0;
    std::string type;
    bool first = true;
    // The value is cut at each ";". The first piece is the media type, later pieces are
    // parameters, and the first charset parameter wins. Example: "text/html; Charset='utf-8'"
    // gives "utf-8".
    while (start <= value.size()) {
        auto end = value.find(';', start);
        std::string part = trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (first) {
            type = lower(part);
            first = false;
        } else {
            auto eq = part.find('=');
            if (eq != std::string::npos && lower(trim(part.substr(0, eq))) == "charset") {
                std::string charset = trim(part.substr(eq + 1));
                if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\'') &&
                    charset.back() == charset.front())
                    charset = charset.substr(1, charset.size() - 2);
                return charset;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // These defaults apply only when no charset parameter came: a type containing "text" (e.g.
    // "text/plain") gives ISO-8859-1, and one containing "application/json" gives utf-8.
    if (type.find("text") != std::string::npos) return std::string("ISO-8859-1");
    if (type.find("application/json") != std::string::npos) return std::string("utf-8");
    return std::nullopt;
}

std::string decode_text(const std::string& body, const std::optional<std::string>& content_type) {
    auto charset = charset_of(content_type);
    // When nothing is declared, the bytes are kept as UTF-8 only if the repair pass found nothing
    // to replace. Otherwise the whole body is read as Latin-1, so "caf\xE9" becomes "café" instead
    // of carrying U+FFFD.
    if (!charset) {
        bool valid = false;
        std::string text = utf8_repaired(body, &valid);
        return valid ? text : latin1(body);
    }
    // Names are compared lowercased, but libxml2 receives the charset as it was declared.
    std::string name = lower(*charset);
    if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") return utf8_repaired(body);
    if (name == "iso-8859-1" || name == "latin-1" || name == "latin1" || name == "iso8859-1" || name == "l1")
        return latin1(body);
    if (name == "windows-1252" || name == "cp1252") return cp1252(body);
    if (auto text = via_libxml2(body, *charset)) return *text;
    // An unknown charset or a failed conversion falls back to UTF-8 with replacement characters.
    return utf8_repaired(body);
}

}  // namespace tessark::http
