// Per-user data protection on Linux: secrets are sealed under the data-protection key that the
// desktop's keyring keeps (secret_service.h) when a Secret Service runs, and under the key file
// (the form that macOS uses) otherwise. The mark in front of the protected bytes says which key
// sealed them, so what was stored under the key file before a keyring appeared still opens, and
// a value sealed under the keyring's key reads as absent while the keyring cannot be reached.
//
// The keyring's key is kept in memory once read, so only the first protection of a process waits
// for the keyring. A keyring that did not answer within the bound is not asked again by this
// process: every further secret would wait as long.
#include <mutex>

#include "linux/platform/secret_service.h"
#include "posix/protect_key_file.h"
#include "tessark/base/log.h"

namespace tessark::protect {

namespace {

// The mark of bytes sealed under the keyring's key.
constexpr std::string_view KEYRING_MARK = "TKS1";

std::mutex keyring_mutex;
std::optional<std::string> keyring_key;
bool keyring_silent = false;

std::optional<std::string> _keyring_key(bool create) {
    namespace ss = linux::secret_service;
    std::lock_guard lock(keyring_mutex);
    if (keyring_key || keyring_silent) return keyring_key;
    const ss::KeyAnswer answer = ss::protection_key(create);
    if (answer.status == ss::Status::no_answer) {
        keyring_silent = true;
        logger().warning("protect: the keyring did not answer within %.0f s; the key file is used from now on",
                         ss::ANSWER_TIMEOUT);
    } else if (answer.status != ss::Status::ok && answer.status != ss::Status::no_service) {
        logger().info("protect: no key from the keyring (%s)", ss::status_name(answer.status));
    }
    keyring_key = answer.key;
    return keyring_key;
}

}  // namespace

Bytes protect(std::string_view plaintext, std::string_view entropy) {
    if (auto key = _keyring_key(true)) return seal(KEYRING_MARK, *key, plaintext, entropy);
    return key_file::protect(plaintext, entropy);
}

std::optional<std::string> unprotect(const Bytes& data, std::string_view entropy) {
    if (!has_mark(data, KEYRING_MARK)) return key_file::unprotect(data, entropy);
    auto key = _keyring_key(false);
    if (!key) return std::nullopt;
    return open(KEYRING_MARK, *key, data, entropy);
}

}  // namespace tessark::protect
