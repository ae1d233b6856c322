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

using text::trim;
using text::lower;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// A quoted cookie value: the quotes removed, backslash escapes (\" \\ and octal \012) resolved.
std::string unquote_cookie(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string inner = value.substr(1, value.size() - 2), out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) {
            if (i + 3 < inner.size() && std::isdigit(static_cast<unsigned char>(inner[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(inner[i + 2])) &&
                std::isdigit(static_cast<unsigned char>(inner[i + 3]))) {
                out += static_cast<char>((inner[i + 1] - '0') * 64 + (inner[i + 2] - '0') * 8 + (inner[i + 3] - '0'));
                i += 3;
            } else {
                out += inner[++i];
            }
            continue;
        }
        out += inner[i];
    }
    return out;
}

bool is_cookie_attribute(const std::string& name) {
    static const char* ATTRIBUTES[] = {"expires", "path", "comment", "domain", "max-age",
                                       "secure", "httponly", "version", "samesite"};
    std::string n = lower(name);
    return std::any_of(std::begin(ATTRIBUTES), std::end(ATTRIBUTES), [&](const char* a) { return n == a; });
}

std::string form_urlencode(const FormFields& fields) {
    std::string out;
    auto encode = [&](const std::string& text) {
        static const char* HEX = "0123456789ABCDEF";
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else {
                out += '%';
                out += HEX[c >> 4];
                out += HEX[c & 15];
            }
        }
    };
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

// Python-like rendering of settings values for the construction log line.
std::string repr(const Json& value) {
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

// ---- WebDAVParams ---------------------------------------------------------------------------

HeaderMap WebDAVParams::headers() const {
    HeaderMap out;
    if (auth_header && !auth_header->empty()) out["Authorization"] = *auth_header;
    return out;
}

std::map<std::string, std::string> WebDAVParams::cookies() const {
    std::map<std::string, std::string> out;
    if (!cookie_header || cookie_header->empty()) return out;
    const std::string& text = *cookie_header;
    std::size_t i = 0;
    while (i < text.size()) {
        // One pair; a quoted value may hold ";".
        std::size_t eq = text.find('=', i);
        std::size_t semi = text.find(';', i);
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            i = semi == std::string::npos ? text.size() : semi + 1;
            continue;
        }
        std::string name = trim(text.substr(i, eq - i));
        std::size_t v = eq + 1;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        std::string value;
        if (v < text.size() && text[v] == '"') {
            std::size_t end = v + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, text.size() - 1);
            value = text.substr(v, end - v + 1);
            std::size_t next = text.find(';', end + 1);
            i = next == std::string::npos ? text.size() : next + 1;
        } else {
            std::size_t end = text.find(';', v);
            value = trim(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
            i = end == std::string::npos ? text.size() : end + 1;
        }
        if (name.empty() || is_cookie_attribute(name)) continue;
        // A name with a control character in it is no cookie name; sent on, a line end in it
        // would start a header line of its own.
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            continue;
        std::string decoded = percent_decode(unquote_cookie(value));
        // Line ends and NUL bytes stay encoded, so that the value stays within its header line.
        std::string encoded;
        for (char c : decoded) {
            if (c == '\n')
                encoded += "%0A";
            else if (c == '\r')
                encoded += "%0D";
            else if (c == '\0')
                encoded += "%00";
            else
                encoded += c;
        }
        out[name] = encoded;
    }
    return out;
}

// ---- ByteSource -----------------------------------------------------------------------------

ByteSource ByteSource::from_istream(std::istream& in) {
    ByteSource source;
    std::istream* stream = &in;
    auto start = in.tellg();
    if (start != std::streampos(-1)) {
        in.seekg(0, std::ios::end);
        auto end = in.tellg();
        in.seekg(start);
        if (end != std::streampos(-1) && end >= start) source.length = static_cast<std::uint64_t>(end - start);
        source.rewind = [stream, start] {
            stream->clear();
            stream->seekg(start);
            return !stream->fail();
        };
    }
    source.read = [stream](char* buffer, std::size_t size) -> std::size_t {
        stream->read(buffer, static_cast<std::streamsize>(size));
        if (stream->bad()) throw std::system_error(EIO, std::generic_category(), "read failed");
        return static_cast<std::size_t>(stream->gcount());
    };
    return source;
}

ByteSource ByteSource::from_file(RetryingFile& file) {
    ByteSource source;
    RetryingFile* f = &file;
    std::error_code ec;
    auto size = std::filesystem::file_size(file.path(), ec);
    if (!ec) source.length = size;
    source.read = [f](char* buffer, std::size_t size) { return f->read(buffer, size); };
    source.rewind = [f] { return std::fseek(f->handle(), 0, SEEK_SET) == 0; };
    return source;
}

// ---- WebDAVClient ---------------------------------------------------------------------------

WebDAVClient::WebDAVClient(NetworkEnvironment& environment, WebDAVClientOptions options)
    : environment_(environment), sleeper_(options.sleeper ? options.sleeper : &system_sleeper()) {
    logger().info("Initalizing WebDAV client.");
    Json settings = environment_.proxy_settings();
    if (!settings.is_object()) settings = Json::object();
    std::optional<std::string> auto_config_url;
    if (settings.contains("auto_config_url") && settings["auto_config_url"].is_string())
        auto_config_url = settings["auto_config_url"].get<std::string>();
    bool auto_discovery = settings.contains("auto_discovery") && settings["auto_discovery"].is_boolean() &&
                          settings["auto_discovery"].get<bool>();

    http::PacLimits pac_limits;
    pac_limits.clock = options.clock;
    auto script = http::get_pac(auto_config_url, auto_discovery, http::fetch_pac, pac_limits);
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
    https_ = std::make_unique<http::TKHTTPAdapter>(
        MAX_RETRIES, environment_, options.shipped_roots_file ? *options.shipped_roots_file : http::default_shipped_roots_file());
    transport_ = std::make_unique<http::Transport>(*https_);
    default_headers_["User-Agent"] = fmt::format("Tessark/{} ({})", version(), osinfo());
}

WebDAVClient::~WebDAVClient() = default;

bool WebDAVClient::pac_mode() const { return pac_ != nullptr; }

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

WebDAVClient::RedirectCheck WebDAVClient::_redirect_allowed() const {
    if (!redirect_check_) return nullptr;
    return [this](const std::string& from, const std::string& to) {
        if (redirect_check_(from, to)) return true;
        logger().warning("WebDAVClient#request() -> [redirect refused, to=%s]", masking::mask_url(to));
        return false;
    };
}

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
    if (!files.empty()) {
        r.files = &files;
        if (data.fields()) r.form_fields = data.fields();
        return;
    }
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
        if (response.too_large)
            logger().warning("Answer of %s %s exceeds %d bytes and is ignored.", method, masking::mask_url(response.url),
                             http::MAX_ANSWER_BYTES);
        if (response.status / 100 != 2) log_request_response(&response.request, &response);
        result.status = response.status;
        result.reason = response.reason;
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

ClientResult WebDAVClient::get(const std::string& url, const HeaderMap& headers, bool allow_redirects) {
    HeaderMap h = headers;
    WebDAVParams params = _params_from_headers(url, h);
    return request("GET", params, std::nullopt, {}, h, {}, allow_redirects);
}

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

ClientResult WebDAVClient::patch(const std::string& url, const HeaderMap& headers, const Body& data) {
    HeaderMap h = headers;
    WebDAVParams params = _params_from_headers(url, h);
    return request("PATCH", params, std::nullopt, data, h, {}, true);
}

}  // namespace tessark
