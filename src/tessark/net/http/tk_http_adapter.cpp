/*
 * Sets up the TLS options each libcurl transfer of the adapter uses, and finds the
 * Proxy-Authorization header for each proxy. init_poolmanager reads the certificate-store and
 * security-level settings into tls_, and apply_tls writes them onto each curl handle.
 * proxy_headers answers from a per-proxy cache. On a miss it uses credentials from the proxy URL,
 * or sends an unauthenticated CONNECT through connect_probe and lets ProxyAuth answer a 407,
 * possibly with more probes through the same function. forget_proxy_headers drops a cached entry
 * so the next tunnel goes through this again.
 */
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/net/http/url.h"

#include <cstring>
#include <variant>

#include "tessark/base/util/host_network.h"
#include "tessark/net/http/transport.h"
#include "tessark/base/log.h"
#include "tessark/net/network_environment.h"
#include "tessark/base/settings.h"
#include "tessark/net/masking.h"
#include "tessark/net/http/transport_error.h"

namespace tessark::http {

namespace {

// "SSLDisableCertStore" is set when it holds a non-empty text (even "0") or a non-zero number.
bool is_set(const std::optional<SettingValue>& value) {
    // A byte value also counts when non-empty; any other type counts as unset.
    if (!value) return false;
    if (auto* text = std::get_if<std::string>(&*value)) return !text->empty();
    if (auto* number = std::get_if<std::uint32_t>(&*value)) return *number != 0;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*value)) return !bytes->empty();
    return false;
}

std::optional<std::string> as_text(const std::optional<SettingValue>& value) {
    if (!value) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&*value)) return *text;
    // Numbers are rendered in decimal, so "SSLSecurityLevel" works whether it is stored as text or
    // as a number; a byte value gives no level.
    if (auto* number = std::get_if<std::uint32_t>(&*value)) return std::to_string(*number);
    return std::nullopt;
}

// Schannel has no security levels; the nearest knob is the oldest TLS version accepted. Level
// 0 lets TLS 1.0 and 1.1 in (as OpenSSL does at level 0), levels 1 to 3 require TLS 1.2 (the
// default), levels 4 and 5 require TLS 1.3.
std::pair<long, const char*> schannel_equivalent(const std::string& level) {
    // An unparseable level keeps the default of 2, which maps to TLS 1.2. stoi reads a leading
    // number, so "3x" counts as 3.
    int n = 2;
    try {
        n = std::stoi(level);
    } catch (...) {
    }
    if (n <= 0) return {CURL_SSLVERSION_TLSv1_0, "TLS 1.0"};
    if (n >= 4) return {CURL_SSLVERSION_TLSv1_3, "TLS 1.3"};
    return {CURL_SSLVERSION_TLSv1_2, "TLS 1.2"};
}

// Header callback for the CONNECT probe: collects the Proxy-Authenticate values of the proxy's
// answer.
std::size_t collect_connect_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& probe = *static_cast<ProxyProbe*>(user);
    std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // Each status line clears the list, so only the last answer's challenges remain when the
        // proxy sends more than one answer.
        probe.proxy_authenticate.clear();
    } else {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // The names are equal without case when neither one is less than the other.
            if (CaseInsensitiveLess{}(name, "Proxy-Authenticate") == false &&
                CaseInsensitiveLess{}("Proxy-Authenticate", name) == false) {
                std::string value = line.substr(colon + 1);
                auto b = value.find_first_not_of(" \t");
                // Leading blanks are dropped; a header with an empty value is kept as an empty
                // string.
                probe.proxy_authenticate.push_back(b == std::string::npos ? std::string() : value.substr(b));
            }
        }
    }
    // Returning the full count tells libcurl every byte was handled; any other value would abort
    // the transfer.
    return n;
}

// Any body the proxy sends with its answer is ignored.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

std::filesystem::path default_shipped_roots_file() { return program_dir() / "tessark" / "cacert.pem"; }

// The check asks the libcurl loaded at run time, so the answer follows the TLS backend actually in
// use.
bool TKHTTPAdapter::is_schannel() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::strstr(info->ssl_version, "Schannel") != nullptr;
}

TKHTTPAdapter::TKHTTPAdapter(int max_retries, NetworkEnvironment& environment, std::filesystem::path shipped_roots_file)
    : max_retries_(max_retries), environment_(environment), shipped_roots_file_(std::move(shipped_roots_file)) {
    init_poolmanager();
}

void TKHTTPAdapter::init_poolmanager() {
    auto settings = environment_.settings();
    // tls_ is reset first, so a repeated call starts from defaults and keeps no earlier cipher
    // list or version.
    tls_ = TlsConfig{};
    if (is_set(settings->get("SSLDisableCertStore"))) {
        tls_.shipped_roots = true;
        tls_.ca_file = shipped_roots_file_;
        logger().info("Using shipped root certificates from %s instead of the system certificate store.",
                      shipped_roots_file_.string());
    } else {
        logger().info("Using system certifcate store.");
    }
    // On Schannel only min_tls_version is set, elsewhere only cipher_list, so apply_tls applies at
    // most one of them. Example: level "4" requires TLS 1.3 on Schannel and becomes
    // "DEFAULT@SECLEVEL=4" elsewhere.
    if (auto level = as_text(settings->get("SSLSecurityLevel"))) {
        if (is_schannel()) {
            auto [version, name] = schannel_equivalent(*level);
            tls_.min_tls_version = version;
            logger().info("SSL security level %s does not apply to Schannel; using the nearest equivalent, "
                          "%s as the oldest accepted protocol version.",
                          *level, name);
        } else {
            tls_.cipher_list = "DEFAULT@SECLEVEL=" + *level;
            logger().info("Set SSL security level %s.", *level);
        }
    }
}

void TKHTTPAdapter::apply_tls(CURL* curl) const {
    // Peer and host-name verification are set unconditionally; the settings only change which
    // roots are trusted and which protocols and ciphers are allowed.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (tls_.shipped_roots) {
        // Only the shipped set: no built-in bundle or certificate folder besides it.
        curl_easy_setopt(curl, CURLOPT_CAINFO, tls_.ca_file.string().c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        // The proxy options apply the same roots to an HTTPS proxy's own certificate.
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, tls_.ca_file.string().c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
    }
    if (tls_.cipher_list) {
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, tls_.cipher_list->c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_SSL_CIPHER_LIST, tls_.cipher_list->c_str());
    }
    if (tls_.min_tls_version) curl_easy_setopt(curl, CURLOPT_SSLVERSION, *tls_.min_tls_version);
    // Schannel fails a handshake when a revocation list cannot be reached; check when possible.
    if (is_schannel()) curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

HeaderMap TKHTTPAdapter::proxy_headers(const std::string& proxy_url, const std::string& target) {
    // A cached entry is returned even when it is empty, meaning the proxy needed no credentials or
    // accepted none. The target is used only on a miss.
    if (auto it = proxy_headers_.find(proxy_url); it != proxy_headers_.end()) return it->second;
    logger().info("Setting up proxy authentication for proxy %s", masking::mask_url_userinfo(proxy_url));
    HeaderMap headers;
    auto parts = parse_url(proxy_url);
    // Credentials in the proxy URL are used as given, with no probe to check them.
    if (parts && !parts->user.empty()) {
        headers["Proxy-Authorization"] = basic_credentials(parts->user, parts->password);
        proxy_headers_[proxy_url] = headers;
        return headers;
    }
    try {
        // The first CONNECT carries no credentials. ProxyAuth reads its status and
        // Proxy-Authenticate lines and may send further probes through the lambda, which calls
        // back into this adapter.
        ProxyProbe probe = connect_probe(proxy_url, target, std::nullopt);
        ProxyAuth auth(environment_, [this](const std::string& p, const std::string& t,
                                           const std::optional<std::string>& a) { return connect_probe(p, t, a); });
        auth.handle_407(probe);
        if (auto it = probe.request_headers.find("Proxy-Authorization"); it != probe.request_headers.end())
            headers["Proxy-Authorization"] = it->second;
    } catch (const TransportError& error) {
        logger().info("Proxy probe to %s failed: %s", masking::mask_url_userinfo(proxy_url), error.what());
        return headers;  // not remembered: the next tunnel asks again
    }
    // The result is remembered even when no header was found, so later tunnels to this proxy skip
    // the probe until forget_proxy_headers is called.
    proxy_headers_[proxy_url] = headers;
    return headers;
}

void TKHTTPAdapter::forget_proxy_headers(const std::string& proxy_url) { proxy_headers_.erase(proxy_url); }

ProxyProbe TKHTTPAdapter::connect_probe(const std::string& proxy_url, const std::string& target,
                                        const std::optional<std::string>& proxy_authorization) {
    ProxyProbe probe;
    probe.proxy_url = proxy_url;
    probe.target = target;
    if (proxy_authorization) probe.request_headers["Proxy-Authorization"] = *proxy_authorization;

    CURL* curl = curl_easy_init();
    if (!curl) throw TransportError("Cannot create a transfer.");
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // Only the CONNECT matters: CONNECT_ONLY with HTTPPROXYTUNNEL stops once the tunnel is set up,
    // so no request goes to the target.
    std::string url = "http://" + target + "/";
    auto parts = parse_url(proxy_url);
    // User and password are left out of the proxy URL so libcurl does not authenticate on its own;
    // only the header below carries credentials. A proxy URL that does not parse is passed as it
    // is.
    std::string plain = parts ? parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port) : proxy_url;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, plain.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    // A fresh connection that is not reused keeps each probe's answer apart from earlier tunnels
    // and leaves nothing in the connection pool.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Keeps libcurl from using signals to enforce the time-out.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // 5.0 seconds becomes 5000 ms.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ProxyAuth::PROBE_TIMEOUT_SECONDS * 1000));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_connect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &probe);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, nullptr);
    apply_tls(curl);
    for (const auto& [name, value] : probe.request_headers) {
        std::string line = name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // CURLHEADER_SEPARATE sends the PROXYHEADER lines to the proxy only, so the credentials do not
    // reach the target.
    curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, headers);
    CURLcode result = curl_easy_perform(curl);
    long code = 0;
    // The CONNECT status is read even when perform failed: a 407 ends the transfer with an error
    // but still yields code 407, which is returned as a probe.
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &code);
    std::string failure = errbuf[0] ? errbuf : curl_easy_strerror(result);
    // The header list is freed only after the handle is cleaned up, since the handle refers to it
    // until then.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    // Code 0 means the proxy gave no answer (refused, unreachable or timed out); it is reported
    // with libcurl's error message.
    if (code == 0) throw TransportError(failure);
    probe.status = static_cast<int>(code);
    return probe;
}

}  // namespace tessark::http
