// The stored forms of protected secrets shared by every platform: a fresh random entropy of
// 16 letters and digits in front of the platform's protected bytes, and its Base64 text form.
#include <algorithm>

#include "tessark/base/util/base64.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/protect.h"

namespace tessark::protect {

Bytes protect_with_fresh_entropy(std::string_view plaintext) {
    const std::string entropy = crypto::random_alphanumeric(ENTROPY_LENGTH);
    Bytes blob = protect(plaintext, entropy);
    Bytes stored(entropy.begin(), entropy.end());
    stored.insert(stored.end(), blob.begin(), blob.end());
    return stored;
}

std::optional<std::string> unprotect_with_entropy_prefix(const Bytes& stored) {
    if (stored.size() < ENTROPY_LENGTH) return std::nullopt;
    const std::string entropy(stored.begin(), stored.begin() + ENTROPY_LENGTH);
    const Bytes blob(stored.begin() + ENTROPY_LENGTH, stored.end());
    try {
        return unprotect(blob, entropy);
    } catch (...) {
        return std::nullopt;
    }
}

std::string protect_text(std::string_view plaintext) {
    const Bytes stored = protect_with_fresh_entropy(plaintext);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
}

std::optional<std::string> unprotect_text(std::string_view text) {
    auto raw = base64::decode(text);
    if (!raw) return std::nullopt;
    return unprotect_with_entropy_prefix(Bytes(raw->begin(), raw->end()));
}

}  // namespace tessark::protect
