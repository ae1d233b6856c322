#pragma once
// TKHTTPAdapter: the HTTPS side of the transport. It fixes the TLS configuration once, when the
// client is built (the system's certificate store, or the program's shipped root set when
// "SSLDisableCertStore" is set; the OpenSSL security level "SSLSecurityLevel"), and supplies the
// headers for a tunnel through a proxy ("Proxy-Authorization" from the proxy URL's user
// information, or from ProxyAuth after a probe), remembered per proxy.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/base/log.h"

#include <curl/curl.h>

#include "tessark/net/client_result.h"
#include "tessark/net/http/proxy_auth.h"

namespace tessark {
class NetworkEnvironment;
}

namespace tessark::http {

struct TlsConfig {
    bool shipped_roots = false;              // verify against the shipped root set
    std::filesystem::path ca_file;           // that set (when shipped_roots)
    std::optional<std::string> cipher_list;  // "DEFAULT@SECLEVEL=n" (OpenSSL)
    std::optional<long> min_tls_version;     // CURL_SSLVERSION_* (Schannel's stand-in for the level)
};

class TKHTTPAdapter {
public:
    TKHTTPAdapter(int max_retries, NetworkEnvironment& environment, std::filesystem::path shipped_roots_file);

    // Reads the settings and fixes the TLS configuration (called by the constructor).
    void init_poolmanager();
    const TlsConfig& tls() const { return tls_; }
    int max_retries() const { return max_retries_; }
    NetworkEnvironment& environment() { return environment_; }

    // Applies the TLS configuration to a transfer (server and HTTPS-proxy verification).
    void apply_tls(CURL* curl) const;

    // Headers for a tunnel through `proxy_url` to `target` ("host:port"): empty or one
    // "Proxy-Authorization". Worked out once per proxy; a probe that failed in transport is
    // not remembered, so the next tunnel asks again.
    HeaderMap proxy_headers(const std::string& proxy_url, const std::string& target);
    // Forgets what proxy_headers remembered for a proxy (it refused the tunnel with 407).
    void forget_proxy_headers(const std::string& proxy_url);

    // A CONNECT through the proxy (the probe and the verification of ProxyAuth).
    ProxyProbe connect_probe(const std::string& proxy_url, const std::string& target,
                             const std::optional<std::string>& proxy_authorization);

    // The TLS library behind libcurl is Windows' Schannel.
    static bool is_schannel();

private:
    int max_retries_;
    NetworkEnvironment& environment_;
    std::filesystem::path shipped_roots_file_;
    TlsConfig tls_;
    std::map<std::string, HeaderMap> proxy_headers_;  // by proxy URL
};

// The shipped root set: "tessark/cacert.pem" next to the program.
std::filesystem::path default_shipped_roots_file();

}  // namespace tessark::http
