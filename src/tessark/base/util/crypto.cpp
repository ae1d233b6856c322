/*
 * Helpers built on the md5 and random_bytes primitives: lower-case hex formatting, unbiased
 * letters and digits from secure bytes, and a comparison that does not stop at the first
 * difference.
 */
#include "tessark/base/util/crypto.h"

namespace tessark::crypto {

std::string to_hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

std::string md5_hex(std::string_view data) { return to_hex(md5(data)); }

std::string random_hex(std::size_t byte_count) { return to_hex(random_bytes(byte_count)); }

std::string random_alphanumeric(std::size_t count) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes 0 to 247 map through % 62 so that each character appears exactly four times; 248 to
    // 255 are discarded.
    static constexpr unsigned LIMIT = 248;  // 4 * 62: bytes at or above it are drawn again (no bias)
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        // For 16 characters the first pool holds 24 bytes, with the 8 spare bytes covering
        // discards; the loop draws again if too many are rejected.
        std::string pool = random_bytes(count - out.size() + 8);
        for (unsigned char b : pool) {
            if (b >= LIMIT) continue;
            out += ALPHABET[b % 62];
            if (out.size() == count) break;
        }
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // A length mismatch returns at once, so only the content comparison is timing-independent.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // The OR gathers every differing bit without branching, so the loop always runs the full
    // length.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tessark::crypto
