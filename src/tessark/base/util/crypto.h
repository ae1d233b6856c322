#pragma once
// Digests, message authentication and secure randomness. The primitives come from the
// platform (OpenSSL's libcrypto on Linux and macOS, BCrypt on Windows); the helpers built on
// them are shared.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessark::crypto {

// Raw MD5 digest (16 bytes) of the bytes given. Platform primitive.
std::string md5(std::string_view data);

// MD5 digest as 32 lower-case hexadecimal digits (working-folder names, settings value names).
std::string md5_hex(std::string_view data);

// Raw HMAC-SHA256 (32 bytes) of data under key. Platform primitive.
std::string hmac_sha256(std::string_view key, std::string_view data);

// count bytes from the operating system's secure random source. Platform primitive; throws
// std::runtime_error when the source fails (never falls back to a weak generator).
std::string random_bytes(std::size_t count);

// count characters drawn uniformly from the 62 letters and digits, from the secure source.
std::string random_alphanumeric(std::size_t count);

// 2 * byte_count lower-case hexadecimal digits from byte_count secure random bytes.
std::string random_hex(std::size_t byte_count);

// Lower-case hexadecimal form of bytes.
std::string to_hex(std::string_view bytes);

// Comparison whose time does not depend on where the texts differ (signature checks).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tessark::crypto
