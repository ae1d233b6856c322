#pragma once
// Small wrappers over OpenSSL's libcrypto: secure random, SHA-256, HMAC-SHA256 and Base64
// (standard and URL-safe alphabets), as the tokens, lock tokens and upload ids need them.
#include <optional>
#include <string>
#include <string_view>

namespace tessark::devserver {

// `bytes` random bytes from the operating system's generator, as lower-case hex.
std::string random_hex(size_t bytes);
// A random UUID (version 4) in its canonical text form.
std::string random_uuid();

std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string to_hex(std::string_view raw);

// Comparison whose time does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

std::string base64_encode(std::string_view raw);      // standard alphabet, with padding
std::string base64url_encode(std::string_view raw);   // URL-safe alphabet, no padding
// Strict decoders: any character outside the alphabet (or bad padding) gives nothing.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tessark::devserver
