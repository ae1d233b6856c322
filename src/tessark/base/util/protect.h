#pragma once
// Per-user data protection for secrets kept at rest (proxy credentials in the settings, the
// credential entries of "metadata.json"). Windows binds the protection to the logged-on user
// with DPAPI; Linux and macOS use AES-256-GCM under a key file that only the user can read.
// Protected bytes of one platform (or one user) do not open on another: they read as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessark::protect {

using Bytes = std::vector<std::uint8_t>;

// Protects the bytes of plaintext for the current user. The entropy must be given again to
// open the result. Throws std::runtime_error when the platform refuses (no key can be made).
Bytes protect(std::string_view plaintext, std::string_view entropy = {});

// The plaintext, or absent when the bytes were not made by protect() for this user with this
// entropy (foreign user, other machine, damaged or truncated data).
std::optional<std::string> unprotect(const Bytes& protected_bytes, std::string_view entropy = {});

// Number of characters of the random entropy prefix of the stored forms below.
inline constexpr std::size_t ENTROPY_LENGTH = 16;

// The stored form used by the settings: ENTROPY_LENGTH fresh random letters and digits (the
// entropy), followed by protect(plaintext, entropy). Two calls never give the same bytes.
Bytes protect_with_fresh_entropy(std::string_view plaintext);
// Opens the stored form above; absent when it is shorter than the prefix or does not open.
std::optional<std::string> unprotect_with_entropy_prefix(const Bytes& stored);

// Printable (Base64) form of protect_with_fresh_entropy, for text files such as "metadata.json".
std::string protect_text(std::string_view plaintext);
// Opens a text made by protect_text; absent when it is not Base64 or does not open.
std::optional<std::string> unprotect_text(std::string_view text);

}  // namespace tessark::protect
