#pragma once
// WebDAVClient: the single HTTP client through which every request to the document server goes
// (WebDAV LOCK/UNLOCK/PUT, plain GET/POST/PATCH, streamed downloads). It decides once, at
// construction, how proxies are found (a PAC script, or the explicit proxy map of the OS
// settings), sends a fixed user agent, applies the credentials a WebDAVParams value carries and
// turns every outcome into a ClientResult: HTTP errors and transport failures never raise from
// `request` (streamed downloads are the one exception, see streaming_request).
//
// The transport underneath is libcurl (tessark/http/): pooled connections, 10 s connect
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

#include "tessark/client_result.h"
#include "tessark/util/json.h"

namespace tessark {

class OSAdapter;
class Sleeper;
class Clock;
class File;

namespace http {
class Transport;
class PacResolver;
class TKHTTPAdapter;
}  // namespace http

// Target and credentials of one request.
struct WebDAVParams {
    WebDAVParams() = default;
    WebDAVParams(std::string url, std::optional<std::string> lock_token = std::nullopt,  // NOLINT
                 std::optional<std::string> auth_header = std::nullopt,
                 std::optional<std::string> cookie_header = std::nullopt)
        : url(std::move(url)), lock_token(std::move(lock_token)), auth_header(std::move(auth_header)),
          cookie_header(std::move(cookie_header)) {}

    std::string url;                           // absolute URL of the resource
    std::optional<std::string> lock_token;     // WebDAV lock token as stored, without angle brackets
    std::optional<std::string> auth_header;    // complete value of the "Authorization" header
    std::optional<std::string> cookie_header;  // a Cookie header string taken over from the browser

    // {"Authorization": auth_header} when auth_header is non-empty, else empty.
    HeaderMap headers() const;
    // Cookie name -> value: the cookie grammar ("name=value; ..."; double quotes around a value
    // removed), each value percent-decoded, every line feed in it re-encoded as "%0A".
    std::map<std::string, std::string> cookies() const;
};

// A proxy map: "http", "https" (a proxy URL, or absent for a direct connection) and optionally
// "no_proxy" (comma-separated bypass list). The direct map is {"http": absent, "https": absent}.
using ProxyMap = std::map<std::string, std::optional<std::string>>;

// Form fields in the order they are sent.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// A source of bytes read in pieces. `read` fills up to `size` bytes and answers how many it
// wrote (0 at the end); it raises std::system_error for an operating-system error. `length` is
// the total size when known (sent as Content-Length; otherwise the body is sent chunked).
// `rewind` goes back to the start (needed when a request must be sent again); absent when the
// source cannot go back.
struct ByteSource {
    std::function<std::size_t(char* buffer, std::size_t size)> read;
    std::optional<std::uint64_t> length;
    std::function<bool()> rewind;

    // Reads from an open stream (not owned: it must outlive the request, and for a
    // streaming_request the StreamedResponse). The length is taken from the stream when it can
    // seek; a read error of the stream raises std::system_error.
    static ByteSource from_istream(std::istream& in);
    // Reads from a file opened with retrying_open (not owned; same lifetime rule). The length
    // is the file's size from its current position.
    static ByteSource from_file(File& file);
};

// One file of a multipart form: sent as the part `field` with `filename` and `content_type`.
struct FilePart {
    std::string field;
    std::string filename;
    ByteSource source;  // ByteSource::from_file(file) or from_istream(stream) for an open file
    std::string content_type;
};
using Files = std::vector<FilePart>;

// The raw body or the form fields of a request (the `data` argument).
//  - none
//  - raw bytes/text, sent unchanged
//  - a stream (an open file), sent unchanged as it is read
//  - form fields: form-urlencoded, or multipart/form-data together with files
class Body {
public:
    Body() = default;
    Body(std::string raw) : value_(std::move(raw)) {}          // NOLINT(google-explicit-constructor)
    Body(const char* raw) : value_(std::string(raw)) {}        // NOLINT(google-explicit-constructor)
    Body(FormFields fields) : value_(std::move(fields)) {}     // NOLINT(google-explicit-constructor)
    Body(ByteSource source) : value_(std::move(source)) {}     // NOLINT(google-explicit-constructor)
    Body(std::istream& in) : value_(ByteSource::from_istream(in)) {}  // NOLINT(google-explicit-constructor)

    bool empty() const { return std::holds_alternative<std::monostate>(value_); }
    const std::string* raw() const { return std::get_if<std::string>(&value_); }
    const FormFields* fields() const { return std::get_if<FormFields>(&value_); }
    const ByteSource* stream() const { return std::get_if<ByteSource>(&value_); }

private:
    std::variant<std::monostate, std::string, FormFields, ByteSource> value_;
};

// A transport failure (connection, name resolution, TLS, proxy, time-out, too many redirects,
// malformed URL) that reaches the caller of a streamed request.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const std::string& what, std::optional<SentRequest> request = std::nullopt)
        : std::runtime_error(what), request(std::move(request)) {}
    std::optional<SentRequest> request;
};

// The answer of a streamed request: status line and headers are read, the body is not. The
// caller reads the body in chunks and closes the response (the destructor closes it too).
class StreamedResponse {
public:
    static constexpr std::size_t CHUNK_SIZE = 1024 * 1024;

    ~StreamedResponse();
    StreamedResponse(const StreamedResponse&) = delete;
    StreamedResponse& operator=(const StreamedResponse&) = delete;

    int status() const;
    const std::string& reason() const;
    const HeaderMap& headers() const;
    std::optional<std::string> header(const std::string& name) const;
    // Status, reason, headers, final URL and the sent request; `body` stays empty.
    const Response& response() const;

    // Up to `max` bytes of the body; an empty string at its end. Raises TransportError when the
    // transfer fails midway (connection lost, read time-out). Never holds more than about one
    // chunk in memory.
    std::string read(std::size_t max = CHUNK_SIZE);
    // The same into a buffer; answers the number of bytes written, 0 at the end.
    std::size_t read_into(char* buffer, std::size_t size);
    // Ends the transfer (the rest of the body is not read) and gives back the connection.
    void close();
    bool closed() const;

    struct Impl;
    explicit StreamedResponse(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Selects the streamed form of `get`: client.get(url, headers, STREAM).
struct StreamFlag {};
inline constexpr StreamFlag STREAM{};

// Construction options; the defaults are the program's. Tests point the shipped root set at a
// certificate file of their own and inject the sleeper of the retrying file open and the clock
// that times PAC script evaluation.
struct WebDAVClientOptions {
    Sleeper* sleeper = nullptr;                               // default: system_sleeper()
    std::optional<std::filesystem::path> shipped_roots_file;  // default: next to the program
    const Clock* clock = nullptr;                             // default: system_clock()
};

class WebDAVClient {
public:
    static constexpr const char* LOCK_TIMEOUT = "Infinite, Second-4100000000";
    static constexpr const char* DAV_NAMESPACE = "DAV:";
    static constexpr long CONNECT_TIMEOUT_SECONDS = 10;
    static constexpr long READ_TIMEOUT_SECONDS = 120;
    static constexpr int MAX_RETRIES = 3;

    explicit WebDAVClient(OSAdapter& os_adapter, WebDAVClientOptions options = {});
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

    // PUT of a local file, streamed from disk. Absent when the file cannot be opened (after the
    // retrying open) or reading it fails with an operating-system error.
    std::optional<ClientResult> put(const WebDAVParams& params, const std::filesystem::path& filename,
                                    const std::optional<std::string>& content_type = std::nullopt);

    // Sets "If" to "(<token>)".
    static void _add_if_header(HeaderMap& headers, const WebDAVParams& params);
    // The lock token of a LOCK answer (DAV: lockdiscovery/activelock/locktoken/href), untrimmed.
    static std::optional<std::string> _extract_lock_token(const ClientResult& result);
    // Debug lines about a request that failed or got a non-2xx answer (credentials masked).
    void log_request_response(const SentRequest* request, const Response* response) const;

    // The proxy mode fixed at construction.
    bool pac_mode() const;
    const OSAdapter& os_adapter() const { return os_adapter_; }

private:
    HeaderMap _merge_headers(const WebDAVParams& params, const HeaderMap& headers) const;
    static WebDAVParams _params_from_headers(const std::string& url, HeaderMap& headers);
    std::vector<std::optional<std::string>> _proxies_to_try(const std::string& url) const;

    OSAdapter& os_adapter_;
    Sleeper* sleeper_;
    std::optional<ProxyMap> proxies_;  // explicit-proxy mode only
    std::unique_ptr<http::PacResolver> pac_;
    std::unique_ptr<http::TKHTTPAdapter> https_;
    std::unique_ptr<http::Transport> transport_;
    HeaderMap default_headers_;
};

// The excerpt of a response text that the debug log shows: the first 80 characters, "..." when
// the text is longer, white-space runs collapsed to one blank, trimmed.
std::string log_excerpt(const std::string& text);

}  // namespace tessark
