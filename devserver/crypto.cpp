/*
 * Implements the helpers on top of OpenSSL's libcrypto. Random bytes from RAND_bytes become hex
 * strings and version-4 UUIDs, SHA-256 gives a hex digest and HMAC-SHA256 gives a raw one. A
 * single Base64 encoder and a single strict decoder serve both alphabets, and the public wrappers
 * at the end choose the alphabet and the padding rule. Nothing keeps state between calls; the
 * decoder rebuilds its reverse table on every call.
 */
#include "crypto.h"

#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tessark::devserver {

namespace {

// The two alphabets differ only in their last two characters; the URL-safe one puts '-' and '_'
// where the standard one has '+' and '/'.
constexpr char STD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string _encode(std::string_view raw, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((raw.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each whole group of three bytes forms a 24-bit value, which is cut into four six-bit indices
    // from the high end down.
    for (; i + 2 < raw.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8) |
                     static_cast<unsigned char>(raw[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two trailing bytes give two or three characters. For example, the single byte 'M'
    // (0x4D) gives indices 19 and 16, which is "TQ", followed by "==" when padding is on.
    size_t rest = raw.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(raw[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}

// Pushes six bits per character into an accumulator and emits a byte whenever at least eight are
// held. Only the low bits of acc are ever read, so older bits that shift out do not matter.
std::optional<std::string> _decode(std::string_view text, const char* alphabet, bool padded) {
    std::array<int, 256> table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    if (padded) {
        // Padded input must come in whole four-character groups, and at most two trailing '=' are
        // removed before decoding.
        if (text.size() % 4 != 0) return std::nullopt;
        size_t pads = 0;
        while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
        text.remove_suffix(pads);
    }
    // A lone leftover character carries only six bits, which is less than one byte, so such
    // lengths are rejected.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        // Any character outside the alphabet rejects the whole input, including an '=' that still
        // sits inside the text after the trailing ones were removed.
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero (canonical encoding).
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string to_hex(std::string_view raw) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size() * 2);
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    // When the generator fails, the function throws rather than returning bytes it did not fill.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes from the operating system");
    return to_hex(raw);
}

std::string random_uuid() {
    std::string raw(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 16) != 1)
        throw std::runtime_error("no random bytes from the operating system");
    // Sets the version nibble to 4 and the variant bits to binary 10, as RFC 4122 defines for
    // random UUIDs. The 32 hex digits are then grouped as 8-4-4-4-12.
    raw[6] = static_cast<char>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<char>((raw[8] & 0x3F) | 0x80);
    std::string h = to_hex(raw);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &len);
    // For SHA-256 the reported length is 32, so the result is the raw digest, not hex.
    return std::string(reinterpret_cast<const char*>(digest), len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Unequal lengths return at once; only texts of equal length go through the constant-time
    // CRYPTO_memcmp.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view raw) { return _encode(raw, STD_ALPHABET, true); }
std::string base64url_encode(std::string_view raw) { return _encode(raw, URL_ALPHABET, false); }
std::optional<std::string> base64_decode(std::string_view text) { return _decode(text, STD_ALPHABET, true); }
std::optional<std::string> base64url_decode(std::string_view text) { return _decode(text, URL_ALPHABET, false); }

}  // namespace tessark::devserver
