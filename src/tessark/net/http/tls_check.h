#pragma once
// The TLS check of the diagnostic report: a handshake with an HTTPS server (through the proxy
// the client would use, with the tunnel credentials it would send) that shows the certificate
// chain the server presents and which certificate store accepts it: the system's store, the
// program's shipped root set, or neither. Only handshakes are made; no request is sent. When
// neither store accepts the chain, one more handshake without verification fetches the chain
// so the report can show what the server presented.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/util/json.h"

namespace tessark::http {

class TKHTTPAdapter;

struct CertificateInfo {
    std::string subject;
    std::string issuer;
    std::string start_date;
    std::string expire_date;
};

// The outcome of verifying the chain against one store.
struct StoreVerdict {
    std::string store;  // "system certificate store" or "shipped root certificates"
    bool accepted = false;
    std::string error;  // why it was refused (empty when accepted)
};

struct TlsCheck {
    bool applicable = true;     // false for a URL that is not https
    bool handshake = false;     // a TLS handshake with the server took place
    std::string error;          // why no handshake took place (connection, proxy)
    std::string configured_store;  // the store the client uses ("SSLDisableCertStore")
    std::vector<StoreVerdict> stores;
    std::vector<CertificateInfo> chain;  // the server's certificate first
    // The store that accepted the chain, the configured one first; absent when none did.
    std::optional<std::string> accepted_by() const;
    // One line for the summary.
    std::string summary() const;
    Json to_json() const;
};

inline constexpr const char* SYSTEM_STORE = "system certificate store";
inline constexpr const char* SHIPPED_ROOTS = "shipped root certificates";
inline constexpr long TLS_CHECK_TIMEOUT_SECONDS = 15;

// Checks `url` (https) directly or through `proxy` (an http proxy URL; a tunnel is opened with
// the headers `https.proxy_headers` gives) against the system's store and the shipped root set
// in `shipped_roots_file`. The security level of `https` applies to every handshake.
TlsCheck check_tls(TKHTTPAdapter& https, const std::string& url, const std::optional<std::string>& proxy,
                   const std::filesystem::path& shipped_roots_file);

}  // namespace tessark::http
