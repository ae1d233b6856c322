// WebDAVClient: parameters, construction with the proxy decision, and the plain requests.
// The WebDAV operations are in webdav_dav.cpp, the debug log lines in webdav_log.cpp.
#include "tessark/net/webdav.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "tessark/base/clock.h"
#include "tessark/net/http/pac.h"
#include "tessark/net/http/proxy_settings.h"
#include "tessark/net/http/text_decoding.h"
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/net/http/transport.h"
#include "tessark/base/log.h"
#include "tessark/net/network_environment.h"
#include "tessark/base/osutils.h"
#include "tessark/net/http/url.h"
#include "tessark/net/masking.h"
#include "tessark/base/util/text.h"
#include "tessark/base/retrying.h"

namespace tessark {

namespace {

// Encodes the pairs in the container's order and joins them with '&'. Unreserved characters stay
// as they are, a space becomes '+', and every other byte becomes an uppercase %XX. This includes
// each byte of a multibyte UTF-8 character. For example, {"q": "a b&c"} gives "q=a+b%26c".
std::string form_urlencode(const FormFields& fields) {
    std::string out;
    auto encode = [&](const std::string& text) {
        static const char* HEX = "0123456789ABCDEF";
        // The byte is taken as unsigned char, so bytes above 127 are shifted and masked as 0–255
        // when picking hex digits.
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else {
                // For example, '&' is 0x26: c >> 4 is 2 and c & 15 is 6, which gives "%26".
                out += '%';
                out += HEX[c >> 4];
                out += HEX[c & 15];
            }
        }
    };
    for (const auto& [name, value] : fields) {
        // Every pair adds at least '=', so the output is empty only before the first pair, and no
        // leading '&' is written.
        if (!out.empty()) out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

// Python-like rendering of settings values for the construction log line.
std::string repr(const Json& value) {
    // A top-level string is shown bare, while a string inside an object is shown in single quotes.
    // Nested values recurse, and numbers and arrays fall back to dump(). For example, {"http":
    // "p", "https": null} becomes "{'http': 'p', 'https': None}".
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += "'" + it.key() + "': ";
            out += it.value().is_string() ? "'" + it.value().get<std::string>() + "'" : repr(it.value());
        }
        return out + "}";
    }
    return value.dump();
}

}  // namespace

// ---- WebDAVClient ---------------------------------------------------------------------------

WebDAVClient::WebDAVClient(NetworkEnvironment& environment, WebDAVClientOptions options)
    : environment_(environment), sleeper_(options.sleeper ? options.sleeper : &system_sleeper()) {
    logger().info("Initalizing WebDAV client.");
    Json settings = environment_.proxy_settings();
    // A settings value that is not an object is treated as empty, so each lookup below falls back
    // to its default: no PAC address, no discovery and no proxies.
    if (!settings.is_object()) settings = Json::object();
    std::optional<std::string> auto_config_url;
    if (settings.contains("auto_config_url") && settings["auto_config_url"].is_string())
        auto_config_url = settings["auto_config_url"].get<std::string>();
    bool auto_discovery = settings.contains("auto_discovery") && settings["auto_discovery"].is_boolean() &&
                          settings["auto_discovery"].get<bool>();

    http::PacLimits pac_limits;
    pac_limits.clock = options.clock;
    // When a script is obtained, the client runs in PAC mode and proxies_ stays unset. Otherwise
    // the explicit map from the settings is used. pac_mode() and proxies_for_url() both rely on
    // exactly one of the two being set.
    auto script = http::get_pac(auto_config_url, auto_discovery, http::fetch_pac, pac_limits);
    // The PAC address is masked before it goes into either log line.
    Json shown_url = auto_config_url ? Json(masking::mask_url(*auto_config_url)) : Json(nullptr);
    if (script) {
        pac_ = std::make_unique<http::PacResolver>(std::move(script));
        logger().info("Created PAC session. auto_config_url=%s, auto_discovery=%s", repr(shown_url),
                      repr(Json(auto_discovery)));
    } else {
        ProxyMap proxies;
        Json map = settings.contains("proxies") && settings["proxies"].is_object() ? settings["proxies"] : Json::object();
        for (auto it = map.begin(); it != map.end(); ++it)
            proxies[it.key()] = it.value().is_string() ? std::optional<std::string>(it.value().get<std::string>())
                                                       : std::nullopt;
        proxies_ = std::move(proxies);
        logger().info("Created Session. auto_config_url=%s, auto_discovery=%s, proxies=%s", repr(shown_url),
                      repr(Json(auto_discovery)), repr(masking::mask_urls_in(map)));
    }
    // The adapter is built in both proxy modes. A shipped-roots file given in the options replaces
    // the default one.
    https_ = std::make_unique<http::TKHTTPAdapter>(
        MAX_RETRIES, environment_, options.shipped_roots_file ? *options.shipped_roots_file : http::default_shipped_roots_file());
    transport_ = std::make_unique<http::Transport>(*https_);
    // This is only a default: a header of the same name from a caller or from the params replaces
    // it in _merge_headers.
    default_headers_["User-Agent"] = fmt::format("Tessark/{} ({})", version(), osinfo());
}

WebDAVClient::~WebDAVClient() = default;

bool WebDAVClient::pac_mode() const { return pac_ != nullptr; }

// In PAC mode there is no map, so the result is absent. Otherwise the result is the direct map
// when the URL matches the no_proxy list, or when that list holds "<local>" and the URL's host has
// no dot. In any other case it is the whole configured map, no_proxy entry included.
std::optional<ProxyMap> WebDAVClient::proxies_for_url(const std::string& url) const {
    if (pac_) return std::nullopt;
    const ProxyMap& proxies = *proxies_;
    std::string bypass;
    if (auto it = proxies.find("no_proxy"); it != proxies.end() && it->second) bypass = *it->second;
    const ProxyMap direct{{"http", std::nullopt}, {"https", std::nullopt}};
    if (!bypass.empty() && http::should_bypass(url, bypass)) return direct;
    if (bypass.find("<local>") != std::string::npos) {
        auto parts = http::parse_url(url);
        if (parts && parts->host.find('.') == std::string::npos) return direct;
    }
    return proxies;
}

std::vector<std::optional<std::string>> WebDAVClient::_proxies_to_try(const std::string& url) const {
    if (pac_) return pac_->proxies_for(url);
    auto map = proxies_for_url(url);
    auto parts = http::parse_url(url);
    if (!map || !parts) return {std::nullopt};
    auto it = map->find(parts->scheme);
    if (it == map->end() || !it->second || it->second->empty()) return {std::nullopt};
    return {*it->second};
}

// Later sources win: the defaults, then the caller's headers, then the params' headers. Cookies
// from the params are joined as "a=1; b=2" and are used only when no Cookie header is already
// present.
HeaderMap WebDAVClient::_merge_headers(const WebDAVParams& params, const HeaderMap& headers) const {
    HeaderMap merged = default_headers_;
    for (const auto& [name, value] : headers) merged[name] = value;
    for (const auto& [name, value] : params.headers()) merged[name] = value;  // the params' credentials win
    if (!merged.count("Cookie")) {
        std::string cookie;
        for (const auto& [name, value] : params.cookies()) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
        if (!cookie.empty()) merged["Cookie"] = cookie;
    }
    return merged;
}

// With no check set, the result is null. Otherwise the wrapper captures this, so it must not be
// used after the client is gone, and it logs each refused target with its address masked.
WebDAVClient::RedirectCheck WebDAVClient::_redirect_allowed() const {
    if (!redirect_check_) return nullptr;
    return [this](const std::string& from, const std::string& to) {
        if (redirect_check_(from, to)) return true;
        logger().warning("WebDAVClient#request() -> [redirect refused, to=%s]", masking::mask_url(to));
        return false;
    };
}

// Moves Authorization out of the caller's headers into params.auth_header. Because headers is
// changed in place, every caller below passes a copy.
WebDAVParams WebDAVClient::_params_from_headers(const std::string& url, HeaderMap& headers) {
    WebDAVParams params;
    params.url = url;
    if (auto it = headers.find("Authorization"); it != headers.end()) {
        params.auth_header = it->second;
        headers.erase(it);
    }
    return params;
}

namespace {

// The body of a client call: files (multipart with the form fields), raw text, a stream, form
// fields (urlencoded) or JSON; a body in `data` wins over JSON.
void prepare_body(http::HttpRequest& r, const std::optional<Json>& json, const Body& data, const Files& files) {
    // Files win over every other body and make the request multipart. Form fields travel with
    // them, while raw text, a stream and JSON are ignored.
    if (!files.empty()) {
        r.files = &files;
        if (data.fields()) r.form_fields = data.fields();
        return;
    }
    // Without files, the order is raw text, then stream, then form fields, then JSON. A
    // Content-Type is added only when the caller did not set one.
    if (data.raw()) {
        r.raw = *data.raw();
    } else if (data.stream()) {
        r.stream = data.stream();
    } else if (data.fields()) {
        r.raw = form_urlencode(*data.fields());
        if (!r.headers.count("Content-Type")) r.headers["Content-Type"] = "application/x-www-form-urlencoded";
    } else if (json) {
        r.raw = dump_metadata_text(*json);
        if (!r.headers.count("Content-Type")) r.headers["Content-Type"] = "application/json";
    }
}

}  // namespace

// Transport failures do not escape. A TransportException becomes a result with no status, the
// failure text as the reason and no text. An absent status therefore means no answer came, which
// tus_client treats as a lost connection.
ClientResult WebDAVClient::request(const std::string& method, const WebDAVParams& params, const std::optional<Json>& json,
                                   const Body& data, const HeaderMap& headers, const Files& files, bool allow_redirects) {
    http::HttpRequest r;
    r.method = method;
    r.url = params.url;
    r.headers = _merge_headers(params, headers);
    r.allow_redirects = allow_redirects;
    r.proxies_for = [this](const std::string& url) { return _proxies_to_try(url); };
    r.redirect_allowed = _redirect_allowed();
    prepare_body(r, json, data, files);

    ClientResult result;
    try {
        Response response = transport_->perform(r);
        // An answer that is too large is only logged here; the result below is still filled from
        // the response.
        if (response.too_large)
            logger().warning("Answer of %s %s exceeds %d bytes and is ignored.", method, masking::mask_url(response.url),
                             http::MAX_ANSWER_BYTES);
        // The check is by hundreds: 204 / 100 is 2 and is not logged, while 301 / 100 is 3 and is
        // logged.
        if (response.status / 100 != 2) log_request_response(&response.request, &response);
        result.status = response.status;
        result.reason = response.reason;
        // The body is turned into text according to the answer's Content-Type.
        result.text = http::decode_text(response.body, response.header("Content-Type"));
        result.response = std::move(response);
    } catch (const http::TransportException& e) {
        log_request_response(e.failure.request ? &*e.failure.request : nullptr,
                             e.failure.response ? &*e.failure.response : nullptr);
        result.status = std::nullopt;
        result.reason = e.failure.text;
        result.text = std::nullopt;
    }
    return result;
}

// Unlike request(), this rethrows a transport failure after logging it. On success the caller owns
// the open response and reads its body from it.
std::unique_ptr<StreamedResponse> WebDAVClient::streaming_request(const std::string& method, const WebDAVParams& params,
                                                                  const Body& data, const HeaderMap& headers,
                                                                  bool allow_redirects) {
    http::HttpRequest r;
    r.method = method;
    r.url = params.url;
    r.headers = _merge_headers(params, headers);
    r.allow_redirects = allow_redirects;
    r.proxies_for = [this](const std::string& url) { return _proxies_to_try(url); };
    r.redirect_allowed = _redirect_allowed();
    // A streamed request never carries JSON or files.
    prepare_body(r, std::nullopt, data, {});
    try {
        auto response = transport_->open(r);
        if (response->status() / 100 != 2) log_request_response(&response->response().request, &response->response());
        return response;
    } catch (const http::TransportException& e) {
        log_request_response(e.failure.request ? &*e.failure.request : nullptr,
                             e.failure.response ? &*e.failure.response : nullptr);
        throw;
    }
}

// The headers are copied because _params_from_headers removes Authorization from them.
ClientResult WebDAVClient::get(const std::string& url, const HeaderMap& headers, bool allow_redirects) {
    HeaderMap h = headers;
    WebDAVParams params = _params_from_headers(url, h);
    return request("GET", params, std::nullopt, {}, h, {}, allow_redirects);
}

// The StreamFlag argument only selects this overload, which returns an open stream instead of a
// finished result.
std::unique_ptr<StreamedResponse> WebDAVClient::get(const std::string& url, const HeaderMap& headers, StreamFlag,
                                                    bool allow_redirects) {
    HeaderMap h = headers;
    WebDAVParams params = _params_from_headers(url, h);
    return streaming_request("GET", params, {}, h, allow_redirects);
}

ClientResult WebDAVClient::post(const std::string& url, const HeaderMap& headers, const std::optional<Json>& json,
                                const Body& data, const Files& files, bool allow_redirects) {
    HeaderMap h = headers;
    WebDAVParams params = _params_from_headers(url, h);
    return request("POST", params, json, data, h, files, allow_redirects);
}

// A PATCH always follows redirects and never carries JSON or files. Its body comes only from
// `data`.
ClientResult WebDAVClient::patch(const std::string& url, const HeaderMap& headers, const Body& data) {
    HeaderMap h = headers;
    WebDAVParams params = _params_from_headers(url, h);
    return request("PATCH", params, std::nullopt, data, h, {}, true);
}

}  // namespace tessark
