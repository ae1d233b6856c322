#pragma once
// WebDAVClient: the single HTTP client through which every request to the document server goes
// (WebDAV LOCK/UNLOCK/PUT, plain GET/POST/PATCH, streamed downloads). It decides once, at
// construction, how proxies are found (a PAC script, or the explicit proxy map of the OS
// settings), sends a fixed user agent, applies the credentials a WebDAVParams value carries and
// turns every outcome into a ClientResult: HTTP errors and transport failures never raise from
// `request` (streamed downloads are the one exception, see streaming_request).
//
// The transport underneath is libcurl (tessark/net/http/): pooled connections, 10 s connect
// time-out, 120 s read time-out, 3 retries of a failed connection, TLS against the system store
// or the shipped roots, Basic authentication at HTTPS proxies.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessark/net/client_result.h"
#include "tessark/net/proxy_map.h"
#include "tessark/net/webdav_log.h"
#include "tessark/net/webdav_options.h"
#include "tessark/net/webdav_params.h"
#include "tessark/net/http/body.h"
#include "tessark/net/http/connection_limits.h"
#include "tessark/net/http/file_part.h"
#include "tessark/net/http/streamed_response.h"
#include "tessark/net/http/transport_error.h"
#include "tessark/base/util/json.h"

namespace tessark {

class NetworkEnvironment;

namespace http {
class Transport;
class PacResolver;
class TKHTTPAdapter;
}  // namespace http

class WebDAVClient {
public:
    static constexpr const char* LOCK_TIMEOUT = "Infinite, Second-4100000000";
    static constexpr const char* DAV_NAMESPACE = "DAV:";
    static constexpr long CONNECT_TIMEOUT_SECONDS = http::CONNECT_TIMEOUT_SECONDS;
    static constexpr long READ_TIMEOUT_SECONDS = http::READ_TIMEOUT_SECONDS;
    static constexpr int MAX_RETRIES = http::MAX_RETRIES;

    explicit WebDAVClient(NetworkEnvironment& environment, WebDAVClientOptions options = {});
    ~WebDAVClient();
    WebDAVClient(const WebDAVClient&) = delete;
    WebDAVClient& operator=(const WebDAVClient&) = delete;

    // PAC mode: absent. Otherwise the direct map when the bypass list matches the URL (or holds
    // "<local>" and the host name has no dot), else the explicit proxy map.
    std::optional<ProxyMap> proxies_for_url(const std::string& url) const;

    // One request; the whole body is read. Never raises for HTTP errors or transport failures.
    ClientResult request(const std::string& method, const WebDAVParams& params,
                         const std::optional<Json>& json = std::nullopt, const Body& data = {},
                         const HeaderMap& headers = {}, const Files& files = {}, bool allow_redirects = true);

    // The same with the body left unread. A transport failure is logged and raised as
    // TransportError. A stream body must outlive the returned response.
    std::unique_ptr<StreamedResponse> streaming_request(const std::string& method, const WebDAVParams& params,
                                                        const Body& data = {}, const HeaderMap& headers = {},
                                                        bool allow_redirects = true);

    // WebDAV. `lock` and `refresh_lock` set `lock_token` (and its entry) on status 200.
    ClientResult lock(const WebDAVParams& params);
    ClientResult refresh_lock(const WebDAVParams& params);
    ClientResult unlock(const WebDAVParams& params);

    // Plain requests for the server's JSON and form endpoints. An "Authorization" entry of the
    // header map becomes the params' auth_header (sent exactly once).
    ClientResult get(const std::string& url, const HeaderMap& headers = {}, bool allow_redirects = true);
    // `get` with the stream flag: the unread response, as from streaming_request.
    std::unique_ptr<StreamedResponse> get(const std::string& url, const HeaderMap& headers, StreamFlag,
                                          bool allow_redirects = true);
    ClientResult post(const std::string& url, const HeaderMap& headers = {},
                      const std::optional<Json>& json = std::nullopt, const Body& data = {},
                      const Files& files = {}, bool allow_redirects = true);
    ClientResult patch(const std::string& url, const HeaderMap& headers = {}, const Body& data = {});

    // PUT of the version of a local file that is there when it starts, streamed from disk
    // (file_body.h). Absent when the file cannot be opened (after the retrying open) or reading it
    // fails with an operating-system error. A save during the body raises FileChanged before
    // the body's last bytes go out, so the server never stores a mixture of two versions.
    std::optional<ClientResult> put(const WebDAVParams& params, const std::filesystem::path& filename,
                                    const std::optional<std::string>& content_type = std::nullopt);

    // Sets "If" to "(<token>)".
    static void _add_if_header(HeaderMap& headers, const WebDAVParams& params);
    // The lock token of a LOCK answer (DAV: lockdiscovery/activelock/locktoken/href), untrimmed.
    static std::optional<std::string> _extract_lock_token(const ClientResult& result);
    // Debug lines about a request that failed or got a non-2xx answer (credentials masked).
    void log_request_response(const SentRequest* request, const Response* response) const;

    // Whether a redirect from one URL to another is followed (for example only to trusted
    // servers); a redirect refused is logged and its answer is the request's answer. Without a
    // check every redirect is followed.
    using RedirectCheck = std::function<bool(const std::string& from, const std::string& to)>;
    void set_redirect_check(RedirectCheck check) { redirect_check_ = std::move(check); }

    // The proxy mode fixed at construction.
    bool pac_mode() const;
    const NetworkEnvironment& environment() const { return environment_; }

private:
    HeaderMap _merge_headers(const WebDAVParams& params, const HeaderMap& headers) const;
    static WebDAVParams _params_from_headers(const std::string& url, HeaderMap& headers);
    std::vector<std::optional<std::string>> _proxies_to_try(const std::string& url) const;
    // The transport's redirect filter: the check, with a log line for each redirect refused.
    RedirectCheck _redirect_allowed() const;

    NetworkEnvironment& environment_;
    Sleeper* sleeper_;
    std::optional<ProxyMap> proxies_;  // explicit-proxy mode only
    std::unique_ptr<http::PacResolver> pac_;
    std::unique_ptr<http::TKHTTPAdapter> https_;
    std::unique_ptr<http::Transport> transport_;
    HeaderMap default_headers_;
    RedirectCheck redirect_check_;
};

}  // namespace tessark
