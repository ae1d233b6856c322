#pragma once
// The HTTPS listener's certificate: a self-signed certificate for "localhost" (with the
// addresses 127.0.0.1 and ::1 as alternative names), made with OpenSSL on first use and kept
// in the certificate folder. Clients trust it by taking cert.pem as their CA file.
#include <filesystem>
#include <string>

namespace tessark::devserver {

struct TlsMaterial {
    std::string cert_pem;
    std::string key_pem;
    std::filesystem::path cert_file;  // give this to clients as their trusted CA file
};

// Loads <dir>/cert.pem and <dir>/key.pem, creating both when missing. Safe when several
// servers start at once on the same folder. Throws std::runtime_error.
TlsMaterial ensure_tls_material(const std::filesystem::path& dir);

}  // namespace tessark::devserver
