// The TLS check: libcurl handshakes with CURLOPT_CONNECT_ONLY (the connection ends after the
// handshake, before any request) and CURLOPT_CERTINFO (the presented chain).
#include "tessark/net/http/tls_check.h"

// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/base/log.h"

#include <curl/curl.h>

#include <filesystem>

#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/net/http/url.h"
#include "tessark/net/masking.h"

namespace tessark::http {
namespace {

// The outcome of one handshake: libcurl's result and message, the proxy's status for CONNECT when
// a proxy was asked, and whatever chain libcurl reported, which can be filled even when
// verification failed.
struct Handshake {
    CURLcode code = CURLE_OK;
    std::string error;
    std::optional<long> proxy_status;  // the proxy's answer to CONNECT
    std::vector<CertificateInfo> chain;
};

// "Subject:CN = x" -> field "Subject", value "CN = x".
void _read_certinfo(CURL* curl, std::vector<CertificateInfo>& chain) {
    // If libcurl has no certificate info, the chain is left as it was. Otherwise one
    // CertificateInfo is pushed per certificate, the server's first, even when none of the four
    // fields was found, so length and order follow the presented chain.
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || !info) return;
    for (int i = 0; i < info->num_of_certs; ++i) {
        CertificateInfo cert;
        for (curl_slist* item = info->certinfo[i]; item; item = item->next) {
            std::string line = item->data ? item->data : "";
            // The split is at the first colon only, so a value that holds colons stays whole;
            // lines without a colon are skipped.
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string field = line.substr(0, colon), value = line.substr(colon + 1);
            if (field == "Subject") cert.subject = value;
            else if (field == "Issuer") cert.issuer = value;
            else if (field == "Start date") cert.start_date = value;
            else if (field == "Expire date") cert.expire_date = value;
        }
        chain.push_back(std::move(cert));
    }
}

// Which roots a handshake trusts; none only fetches the chain to show it.
enum class Verify { system_store, shipped_roots, none };

// Builds a one-off easy handle, so nothing is shared with the transport's handles. The adapter
// supplies the security level and the proxy's tunnel headers.
Handshake _handshake(TKHTTPAdapter& https, const std::string& url, const std::optional<std::string>& proxy,
                     Verify verify, const std::string& ca_file) {
    Handshake result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.code = CURLE_FAILED_INIT;
        result.error = "Cannot create a transfer.";
        return result;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* proxy_headers = nullptr;
    const TlsConfig& tls = https.tls();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    // A fresh connection that is never reused makes each store's verdict come from its own
    // handshake.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TLS_CHECK_TIMEOUT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (verify == Verify::none) {
        // Inspection only: the connection ends after the handshake and carries nothing.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    // With the CA directory cleared, the shipped file is the only source of trust. For
    // system_store no CA option is set, so libcurl's default store applies.
    if (verify == Verify::shipped_roots) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // The adapter's security level applies here too, so a server the client would refuse for that
    // reason is refused here as well.
    if (tls.cipher_list) curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, tls.cipher_list->c_str());
    if (tls.min_tls_version) curl_easy_setopt(curl, CURLOPT_SSLVERSION, *tls.min_tls_version);
    // On Schannel, best-effort revocation keeps an unreachable revocation check from failing the
    // verification; it is skipped when nothing is verified.
    if (TKHTTPAdapter::is_schannel() && verify != Verify::none)
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // The proxy given to libcurl carries only scheme, host and port, so credentials in its URL
    // reach the proxy only through the tunnel headers. An unparsable proxy is passed as given.
    std::string plain_proxy;
    if (proxy && !proxy->empty()) {
        auto proxy_parts = parse_url(*proxy);
        auto target = parse_url(url);
        plain_proxy = proxy_parts ? proxy_parts->scheme + "://" + proxy_parts->host + ":" +
                                        std::to_string(proxy_parts->port)
                                  : *proxy;
        curl_easy_setopt(curl, CURLOPT_PROXY, plain_proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        // Tunnel headers are an HTTP proxy's affair; a SOCKS proxy (from a PAC answer) has none.
        const bool http_proxy = !proxy_parts || proxy_parts->scheme == "http" || proxy_parts->scheme == "https";
        if (target && http_proxy) {
            // proxy_headers may run its own CONNECT probe the first time it sees this proxy; it is
            // keyed by the full proxy URL, not by plain_proxy.
            for (const auto& [name, value] : https.proxy_headers(*proxy, target->host + ":" + std::to_string(target->port)))
                proxy_headers = curl_slist_append(proxy_headers, (name + ": " + value).c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
        curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxy_headers);
    } else {
        // An empty proxy string stops libcurl from taking a proxy from environment variables, so
        // no proxy means a direct connection.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    result.code = curl_easy_perform(curl);
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(result.code);
    long connect_code = 0;
    // A zero CONNECT code means no proxy answer was seen, so proxy_status stays absent.
    if (proxy && curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code)
        result.proxy_status = connect_code;
    // Read before cleanup whatever the result, so a chain that failed verification is still
    // reported.
    _read_certinfo(curl, result.chain);
    curl_easy_cleanup(curl);
    // The header list is freed after the handle, which refers to it until cleanup.
    curl_slist_free_all(proxy_headers);
    return result;
}

// The handshake took place and only the verification of the chain (or of the host name) failed.
bool _verification_failed(CURLcode code) {
    // These codes mean the server was reached and presented a certificate; check_tls treats any
    // other failure as no handshake at all.
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
           code == CURLE_SSL_INVALIDCERTSTATUS;
}

}  // namespace

// The configured store wins if it accepted; otherwise the first accepting store in stores order is
// given. A chain accepted by both stores therefore names the one the client uses.
std::optional<std::string> TlsCheck::accepted_by() const {
    for (const auto& verdict : stores)
        if (verdict.accepted && verdict.store == configured_store) return verdict.store;
    for (const auto& verdict : stores)
        if (verdict.accepted) return verdict.store;
    return std::nullopt;
}

// Example: shipped roots configured and refusing, system store accepting, gives "certificate
// accepted by the system certificate store (the program uses the shipped root certificates, which
// refused it); server certificate: CN = x".
std::string TlsCheck::summary() const {
    if (!applicable) return "not applicable (no HTTPS)";
    if (!handshake) return "no handshake: " + error;
    std::string text;
    if (auto store = accepted_by()) {
        text = "certificate accepted by the " + *store;
        if (*store != configured_store) text += " (the program uses the " + configured_store + ", which refused it)";
    } else {
        text = "certificate refused by every store";
        for (const auto& verdict : stores) text += "; " + verdict.store + ": " + verdict.error;
    }
    if (!chain.empty()) text += "; server certificate: " + chain.front().subject;
    return text;
}

// For an applicable check, accepted_by is written as null rather than left out. Per-store errors
// appear only for refused stores.
Json TlsCheck::to_json() const {
    Json out = Json::object();
    out["applicable"] = applicable;
    if (!applicable) return out;
    out["handshake"] = handshake;
    if (!error.empty()) out["error"] = error;
    out["configured_store"] = configured_store;
    auto accepted = accepted_by();
    out["accepted_by"] = accepted ? Json(*accepted) : Json(nullptr);
    Json stores_json = Json::array();
    for (const auto& verdict : stores) {
        Json v = {{"store", verdict.store}, {"accepted", verdict.accepted}};
        if (!verdict.accepted) v["error"] = verdict.error;
        stores_json.push_back(std::move(v));
    }
    out["stores"] = std::move(stores_json);
    Json chain_json = Json::array();
    for (const auto& cert : chain)
        chain_json.push_back({{"subject", cert.subject},
                              {"issuer", cert.issuer},
                              {"not_before", cert.start_date},
                              {"not_after", cert.expire_date}});
    out["chain"] = std::move(chain_json);
    return out;
}

// Makes up to three handshakes: the system store, the shipped roots, then one without verification
// only if no chain was obtained. A URL that is not https, or cannot be parsed, returns at once as
// not applicable.
TlsCheck check_tls(TKHTTPAdapter& https, const std::string& url, const std::optional<std::string>& proxy,
                   const std::filesystem::path& shipped_roots_file) {
    TlsCheck check;
    auto parts = parse_url(url);
    if (!parts || parts->scheme != "https") {
        check.applicable = false;
        return check;
    }
    const TlsConfig& tls = https.tls();
    const std::string ca_file = shipped_roots_file.string();
    // configured_store follows the adapter's setting, not the file passed in here.
    check.configured_store = tls.shipped_roots ? SHIPPED_ROOTS : SYSTEM_STORE;
    logger().info("check_tls() -> [url=%s, proxy=%s]", masking::mask_url(url),
                  proxy ? masking::mask_url_userinfo(*proxy) : std::string("DIRECT"));

    for (Verify verify : {Verify::system_store, Verify::shipped_roots}) {
        StoreVerdict verdict{verify == Verify::system_store ? SYSTEM_STORE : SHIPPED_ROOTS, false, ""};
        // A missing shipped file counts as a refusal without a handshake, and the system store's
        // verdict stays.
        if (verify == Verify::shipped_roots && !std::filesystem::exists(ca_file)) {
            verdict.error = "the root certificate file " + ca_file + " is missing";
            check.stores.push_back(std::move(verdict));
            continue;
        }
        Handshake handshake = _handshake(https, url, proxy, verify, ca_file);
        if (handshake.code == CURLE_OK) {
            verdict.accepted = true;
            check.handshake = true;
            // Only the first chain obtained is kept; the second handshake goes to the same URL.
            if (check.chain.empty()) check.chain = std::move(handshake.chain);
        } else if (_verification_failed(handshake.code)) {
            check.handshake = true;
            verdict.error = handshake.error;
            if (check.chain.empty()) check.chain = std::move(handshake.chain);
        } else {
            // No handshake at all: the server or the proxy cannot be reached, or the proxy
            // refused the tunnel. The other store would meet the same.
            check.error = handshake.error;
            // A 200 means the tunnel was opened, so only other statuses, 407 for example, are
            // added to the message.
            if (handshake.proxy_status && *handshake.proxy_status != 200)
                check.error += " (the proxy answered " + std::to_string(*handshake.proxy_status) + ")";
            // Earlier verdicts are dropped, so stores is empty whenever handshake is false.
            check.stores.clear();
            return check;
        }
        check.stores.push_back(std::move(verdict));
    }
    // Reached with an empty chain only when no verified attempt reported certificates. A failed
    // inspection leaves the chain empty.
    if (check.chain.empty()) {
        Handshake inspection = _handshake(https, url, proxy, Verify::none, ca_file);
        if (inspection.code == CURLE_OK) check.chain = std::move(inspection.chain);
    }
    return check;
}

}  // namespace tessark::http
