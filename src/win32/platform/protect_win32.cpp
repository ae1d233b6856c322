// Per-user data protection on Windows: DPAPI bound to the logged-on user (flags 0), with an
// empty description and the caller's entropy.
#include <windows.h>
#include <dpapi.h>

#include <stdexcept>
#include <string>

#include "tessark/base/util/protect.h"

namespace tessark::protect {
namespace {

// DPAPI wants a pointer even for no bytes.
BYTE* _bytes(const void* data) { return static_cast<BYTE*>(const_cast<void*>(data)); }
BYTE EMPTY = 0;

DATA_BLOB _blob(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? &EMPTY : _bytes(bytes.data())};
}

}  // namespace

Bytes protect(std::string_view plaintext, std::string_view entropy) {
    DATA_BLOB in = _blob(plaintext);
    DATA_BLOB extra = _blob(entropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"", entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &out)) {
        throw std::runtime_error("CryptProtectData failed with error " + std::to_string(GetLastError()));
    }
    Bytes result(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return result;
}

std::optional<std::string> unprotect(const Bytes& protected_bytes, std::string_view entropy) {
    if (protected_bytes.empty()) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(protected_bytes.size()), _bytes(protected_bytes.data())};
    DATA_BLOB extra = _blob(entropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &out)) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

}  // namespace tessark::protect
