#pragma once
// The pieces of the per-user data protection on Linux and macOS: AES-256-GCM under a 32-byte
// key with the entropy bound in as additional authenticated data, and the key file that holds
// such a key for the user (mode 0600, beside the user settings). macOS protects with the key
// file alone (protect_posix.cpp); Linux keeps its key in the Secret Service when one runs and
// uses the key file otherwise (linux/platform/protect_linux.cpp).
//
// Protected form: a 4-character mark naming where the key lies | 12-byte nonce | ciphertext |
// 16-byte tag. The wrong entropy, another key or damaged bytes all fail the tag check.
#include <optional>
#include <string>
#include <string_view>

#include "tessark/base/util/protect.h"

namespace tessark::protect {

inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t MARK_SIZE = 4;

// Encrypts plaintext under key (KEY_SIZE bytes) with entropy as additional data, behind the
// mark. Throws std::runtime_error when the cipher fails.
Bytes seal(std::string_view mark, std::string_view key, std::string_view plaintext, std::string_view entropy);
// The plaintext of bytes made by seal() with this mark, key and entropy; absent otherwise.
std::optional<std::string> open(std::string_view mark, std::string_view key, const Bytes& data,
                                std::string_view entropy);
// Whether data begins with the mark.
bool has_mark(const Bytes& data, std::string_view mark);

namespace key_file {

// The mark of bytes protected under the key file.
inline constexpr std::string_view MARK = "TKG1";

// Protects under the key file, which is made on first use. Throws std::runtime_error when the
// key file is damaged or cannot be made.
Bytes protect(std::string_view plaintext, std::string_view entropy);
// Opens bytes protected under the key file; absent when the file is missing or does not fit.
std::optional<std::string> unprotect(const Bytes& data, std::string_view entropy);

}  // namespace key_file
}  // namespace tessark::protect
