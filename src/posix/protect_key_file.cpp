// The AES-256-GCM sealing and the key file of the per-user data protection on Linux and macOS
// (see protect_key_file.h).
#include "posix/protect_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "posix/settings_posix.h"

namespace tessark::protect {
namespace {

// The layout is mark(4) | nonce(12) | ciphertext | tag(16), so GCM's ciphertext matches the
// plaintext length and sealing adds 32 bytes. For example, a 10-byte plaintext seals to 42 bytes.
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reads exactly KEY_SIZE bytes; absent when the file is missing or has another size.
std::optional<std::string> _read_key(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The buffer is one byte longer than a key so that an oversized file reads 33 bytes and is
    // rejected rather than cut down to a key that looks valid.
    std::string key(KEY_SIZE + 1, '\0');
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        // The read is retried on EINTR. Any other error, or end of file, ends the loop with what
        // has arrived.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file of 31 bytes fails here just as one of 40 does.
    if (got != KEY_SIZE) return std::nullopt;
    key.resize(KEY_SIZE);
    return key;
}

// Creates the key file atomically: a private temporary file is written completely and then
// linked to the final name, so a concurrent creator never sees a half-written key. When the
// name already exists the existing key wins.
std::string _create_key(const std::filesystem::path& path) {
    std::error_code ec;
    // A failure here is ignored; mkstemp below then fails and reports it.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string key(KEY_SIZE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(KEY_SIZE)) != 1) {
        throw std::runtime_error("protect: no secure random bytes for the key");
    }
    // mkstemp fills in the six X's and creates a file no other caller can have opened; fchmod then
    // limits it to the owner.
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "protect: cannot create " + tmp);
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    // A short write counts as failure. fsync puts the key on disk before it gets its final name.
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("protect: cannot write the key file");
    }
    // Unlike rename, link never replaces an existing name, so when two creators race the first
    // link wins. errno is saved because the unlink after it may change it.
    int rc = ::link(tmp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && link_errno != EEXIST) {
        throw std::system_error(link_errno, std::generic_category(), "protect: cannot create " + path.string());
    }
    // The key is read back from the final name instead of returning the local one, so a creator
    // that lost the race ends up with the winner's key.
    if (auto existing = _read_key(path)) return *existing;
    throw std::runtime_error("protect: the key file " + path.string() + " is damaged");
}

std::string _key_for_protect() {
    auto path = posix::protection_key_path();
    if (auto key = _read_key(path)) return *key;
    // A file of the wrong size throws instead of being replaced, because a new key could not open
    // anything sealed under the old one.
    if (std::filesystem::exists(path)) {
        throw std::runtime_error("protect: the key file " + path.string() + " is damaged");
    }
    return _create_key(path);
}

const unsigned char* _u(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

bool has_mark(const Bytes& data, std::string_view mark) {
    // A mark of any other length never matches.
    return mark.size() == MARK_SIZE && data.size() >= MARK_SIZE && std::memcmp(data.data(), mark.data(), MARK_SIZE) == 0;
}

Bytes seal(std::string_view mark, std::string_view key, std::string_view plaintext, std::string_view entropy) {
    if (mark.size() != MARK_SIZE || key.size() != KEY_SIZE) throw std::runtime_error("protect: no usable key");
    unsigned char nonce[NONCE_SIZE];
    if (RAND_bytes(nonce, NONCE_SIZE) != 1) throw std::runtime_error("protect: no secure random bytes");

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::runtime_error("protect: no cipher context");
    // The buffer is sized for the whole result up front, and the ciphertext and tag are written
    // into it in place.
    Bytes out(MARK_SIZE + NONCE_SIZE + plaintext.size() + TAG_SIZE);
    std::memcpy(out.data(), mark.data(), MARK_SIZE);
    std::memcpy(out.data() + MARK_SIZE, nonce, NONCE_SIZE);
    unsigned char* cipher = out.data() + MARK_SIZE + NONCE_SIZE;
    int len = 0;
    // The chain stops at the first failing step. The entropy goes in as additional data through an
    // update with no output, which must come before the plaintext; the tag is stored right after
    // the ciphertext.
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, _u(key.data()), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, _u(entropy.data()), static_cast<int>(entropy.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), cipher, &len, _u(plaintext.data()), static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, cipher + plaintext.size()) == 1;
    if (!ok) throw std::runtime_error("protect: encryption failed");
    return out;
}

std::optional<std::string> open(std::string_view mark, std::string_view key, const Bytes& data,
                                std::string_view entropy) {
    // 32 bytes is the smallest valid input, which is what an empty plaintext seals to.
    if (data.size() < MARK_SIZE + NONCE_SIZE + TAG_SIZE || !has_mark(data, mark)) return std::nullopt;
    if (key.size() != KEY_SIZE) return std::nullopt;

    const unsigned char* nonce = data.data() + MARK_SIZE;
    const unsigned char* cipher = nonce + NONCE_SIZE;
    // For example, a 42-byte input leaves 10 bytes of ciphertext.
    const std::size_t cipher_size = data.size() - MARK_SIZE - NONCE_SIZE - TAG_SIZE;
    unsigned char tag[TAG_SIZE];
    // The tag is copied to a writable buffer because EVP_CTRL_GCM_SET_TAG takes a non-const
    // pointer.
    std::memcpy(tag, cipher + cipher_size, TAG_SIZE);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    std::string plain(cipher_size, '\0');
    int len = 0;
    // The tag must be set before DecryptFinal_ex, which checks it. A wrong key, wrong entropy or
    // any changed byte fails the check, and the decrypted bytes are discarded.
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, _u(key.data()), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, _u(entropy.data()), static_cast<int>(entropy.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                                static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok) return std::nullopt;
    return plain;
}

namespace key_file {

Bytes protect(std::string_view plaintext, std::string_view entropy) {
    // This may create the key file on first use and throws when the file is damaged.
    return seal(MARK, _key_for_protect(), plaintext, entropy);
}

std::optional<std::string> unprotect(const Bytes& data, std::string_view entropy) {
    // The mark is checked first, so data under another mark never touches the key file. unprotect
    // never creates a key: a missing file gives nullopt.
    if (!has_mark(data, MARK)) return std::nullopt;
    auto key = _read_key(posix::protection_key_path());
    if (!key) return std::nullopt;
    return open(MARK, *key, data, entropy);
}

}  // namespace key_file
}  // namespace tessark::protect
