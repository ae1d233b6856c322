#pragma once
// Base64 in its standard form (RFC 4648 alphabet with "=" padding) and its URL-safe form
// ("-" and "_", padding optional), as used by upload metadata, credentials and tokens.
#include <optional>
#include <string>
#include <string_view>

namespace tessark::base64 {

// Standard alphabet, always padded to a multiple of four characters.
std::string encode(std::string_view bytes);

// Standard alphabet. The length must be a multiple of four with correct "=" padding; any
// character outside the alphabet (white space included) makes the text invalid: absent.
std::optional<std::string> decode(std::string_view text);

// URL-safe alphabet; without padding unless asked for (tokens carry none).
std::string encode_url(std::string_view bytes, bool padding = false);

// URL-safe alphabet; padding may be present (then it must be correct) or missing.
// Characters of the standard alphabet ("+", "/") are invalid here: absent.
std::optional<std::string> decode_url(std::string_view text);

}  // namespace tessark::base64
