/*
 * Converts GUIDs to and from the braced text form. from_string first checks the length, the braces
 * and the dash positions, then reads each field with _hex at fixed offsets, so no read can pass
 * the end. to_string writes upper-case digits, and from_string accepts either case, so a value
 * read back from to_string compares equal.
 */
#include "tessark/base/util/guid.h"

#include <cstdio>

namespace tessark {
namespace {

int _hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-digit, which _hex turns into failure.
    return -1;
}

// count hexadecimal digits at text[pos]; false when one is not a digit.
bool _hex(std::string_view text, std::size_t pos, std::size_t count, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int d = _hex_digit(text[pos + i]);
        if (d < 0) return false;
        // At most eight digits are read, giving 32 bits, so the 64-bit accumulator cannot
        // overflow.
        value = (value << 4) | std::uint64_t(d);
    }
    return true;
}

}  // namespace

std::optional<GUID> GUID::from_string(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}') return std::nullopt;
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
    GUID guid;
    std::uint64_t v;
    if (!_hex(text, 1, 8, v)) return std::nullopt;
    guid.Data1 = static_cast<std::uint32_t>(v);
    if (!_hex(text, 10, 4, v)) return std::nullopt;
    guid.Data2 = static_cast<std::uint16_t>(v);
    if (!_hex(text, 15, 4, v)) return std::nullopt;
    guid.Data3 = static_cast<std::uint16_t>(v);
    for (std::size_t i = 0; i < 8; ++i) {
        // The first two Data4 bytes sit at 20 and 22, before the dash at 24; the other six follow
        // at 25, 27, up to 35 when i is 7.
        std::size_t pos = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
        if (!_hex(text, pos, 2, v)) return std::nullopt;
        guid.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return guid;
}

std::string GUID::to_string() const {
    char buffer[40];
    // The output is 38 characters plus the terminator, which fits the 40-byte buffer; the Data4
    // bytes are promoted to int for %02X.
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(Data1), static_cast<unsigned>(Data2), static_cast<unsigned>(Data3),
                  Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
    return buffer;
}

}  // namespace tessark
