// Crypto primitives on Linux and macOS: OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "tessark/base/util/crypto.h"

namespace tessark::crypto {

// Answers the raw digest bytes, not hex, with the length reported by EVP_Digest (16 for MD5).
std::string md5(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    // HMAC takes the key length as an int, so a longer key is refused instead of being cut short
    // by the cast below.
    if (key.size() > INT_MAX) throw std::length_error("HMAC key too long");
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A non-null key pointer even for an empty key: OpenSSL treats a null key as "no key set".
    static const unsigned char EMPTY = 0;
    const void* key_data = key.empty() ? &EMPTY : static_cast<const void*>(key.data());
    if (!HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    // Raw MAC bytes, 32 for SHA-256, not hex.
    return std::string(reinterpret_cast<const char*>(mac), length);
}

std::string random_bytes(std::size_t count) {
    // A count of zero skips the loop and answers an empty string without calling RAND_bytes.
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // RAND_bytes takes an int count, so large requests are filled in pieces of at most INT_MAX
        // bytes. For example, INT_MAX + 10 bytes take two calls, the second one for 10 bytes.
        std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1)
            throw std::runtime_error("the secure random source failed");
        done += chunk;
    }
    return out;
}

}  // namespace tessark::crypto
