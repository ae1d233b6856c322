// Per-user data protection on macOS: everything under the key file (protect_key_file.h).
#include "posix/protect_key_file.h"

namespace tessark::protect {

Bytes protect(std::string_view plaintext, std::string_view entropy) { return key_file::protect(plaintext, entropy); }

std::optional<std::string> unprotect(const Bytes& data, std::string_view entropy) {
    return key_file::unprotect(data, entropy);
}

}  // namespace tessark::protect
