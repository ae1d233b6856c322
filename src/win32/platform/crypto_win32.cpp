// Crypto primitives on Windows: BCrypt (CNG).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tessark/base/util/crypto.h"

namespace tessark::crypto {
namespace {

// NTSTATUS success and informational codes are non-negative; warning and error codes have the high
// bit set and so are negative.
bool _ok(NTSTATUS status) { return status >= 0; }

[[noreturn]] void _fail(const char* what, NTSTATUS status) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string(what) + " failed (NTSTATUS " + buffer + ")");
}

// One hash computation: MD5 or HMAC-SHA256.
std::string _hash(LPCWSTR algorithm, bool hmac, std::string_view key, std::string_view data) {
    // BCrypt takes ULONG lengths; longer input is refused rather than truncated by the casts
    // below.
    if (key.size() > ULONG_MAX || data.size() > ULONG_MAX) throw std::length_error("input too long for BCrypt");
    BCRYPT_ALG_HANDLE alg = nullptr;
    // The HMAC flag makes the hash objects created from this provider keyed.
    NTSTATUS status = BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
    if (!_ok(status)) _fail("BCryptOpenAlgorithmProvider", status);
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string digest;
    DWORD length = 0, written = 0;
    // The digest is sized from the provider's own hash length: 16 bytes for MD5, 32 for SHA-256.
    status = BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &written, 0);
    if (_ok(status)) {
        static UCHAR EMPTY = 0;
        // For HMAC, an empty key still passes a non-null pointer with length 0; MD5 passes no
        // secret.
        PUCHAR secret = hmac ? (key.empty() ? &EMPTY : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()))) : nullptr;
        status = BCryptCreateHash(alg, &hash, nullptr, 0, secret, hmac ? static_cast<ULONG>(key.size()) : 0, 0);
    }
    // Empty data skips the hashing step, and finishing then yields the digest of empty input.
    if (_ok(status) && !data.empty())
        status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                static_cast<ULONG>(data.size()), 0);
    if (_ok(status)) {
        digest.assign(length, '\0');
        status = BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), length, 0);
    }
    // Both handles are released before any failure is thrown. The status is that of the first
    // failing step, because every later step is skipped.
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!_ok(status)) _fail(hmac ? "HMAC-SHA256" : "MD5", status);
    return digest;
}

}  // namespace

std::string md5(std::string_view data) { return _hash(BCRYPT_MD5_ALGORITHM, false, {}, data); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
    return _hash(BCRYPT_SHA256_ALGORITHM, true, key, data);
}

// Fills the string in chunks of at most ULONG_MAX bytes, since BCryptGenRandom takes a ULONG
// length; a count of 0 makes no call and returns an empty string.
std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - done, ULONG_MAX));
        NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!_ok(status)) _fail("BCryptGenRandom", status);
        done += chunk;
    }
    return out;
}

}  // namespace tessark::crypto
