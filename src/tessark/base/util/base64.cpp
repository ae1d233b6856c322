// Written by hand: the two alphabets with the program's own decoding rules (strict padding
// for the standard form, optional padding for the URL form, every stray character rejected)
// are a few dozen lines that behave the same on every platform, where libcrypto's coder has
// no URL alphabet and is not part of the Windows build.
#include "tessark/base/util/base64.h"

#include <array>
#include <cstdint>

namespace tessark::base64 {
namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URLSAFE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<int8_t, 256> _reverse(const char* alphabet) {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

std::string _encode(std::string_view bytes, const char* alphabet, bool padding) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                          (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                          std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest) {
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
        if (padding) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

// Decodes text without padding (its length modulo 4 must not be 1).
std::optional<std::string> _decode_unpadded(std::string_view text, const std::array<int8_t, 256>& table) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Splits off the "=" padding; absent when it is malformed (more than two, "=" inside the
// text, or a padded length that is not a multiple of four).
std::optional<std::string_view> _strip_padding(std::string_view text, bool required) {
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    if (pad > 2) return std::nullopt;
    std::string_view body = text.substr(0, text.size() - pad);
    if (pad > 0 || required) {
        if (text.size() % 4 != 0) return std::nullopt;
        if (pad > 0 && body.size() % 4 + pad != 4) return std::nullopt;
    }
    return body;
}

}  // namespace

std::string encode(std::string_view bytes) { return _encode(bytes, STANDARD, true); }

std::string encode_url(std::string_view bytes, bool padding) { return _encode(bytes, URLSAFE, padding); }

std::optional<std::string> decode(std::string_view text) {
    static const auto table = _reverse(STANDARD);
    auto body = _strip_padding(text, /*required=*/true);
    if (!body) return std::nullopt;
    return _decode_unpadded(*body, table);
}

std::optional<std::string> decode_url(std::string_view text) {
    static const auto table = _reverse(URLSAFE);
    auto body = _strip_padding(text, /*required=*/false);
    if (!body) return std::nullopt;
    return _decode_unpadded(*body, table);
}

}  // namespace tessark::base64
