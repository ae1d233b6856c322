#pragma once
// The libcurl transport under WebDAVClient: one multi handle whose connection cache pools the
// connections of every request, a pull-driven body (the caller asks for the next piece and the
// transfer pauses while nobody reads), redirects followed here so that the method rewriting and
// the dropping of credentials on a change of host are ours, 3 retries of a connection that
// could not be made, and the TLS and proxy-tunnel set-up of TKHTTPAdapter.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/net/client_result.h"
#include "tessark/net/http/body.h"
#include "tessark/net/http/connection_limits.h"
#include "tessark/net/http/file_part.h"
#include "tessark/net/http/streamed_response.h"
#include "tessark/net/http/transport_error.h"

namespace tessark::http {

class TKHTTPAdapter;

// What to send. The body is at most one of raw, stream and form (fields with optional files).
struct HttpRequest {
    std::string method;
    std::string url;
    HeaderMap headers;
    std::optional<std::string> raw;
    const ByteSource* stream = nullptr;
    const FormFields* form_fields = nullptr;  // multipart with `files`
    const Files* files = nullptr;
    bool allow_redirects = true;
    // Proxies to try in order for a URL (absent entry: direct). Asked again after a redirect.
    std::function<std::vector<std::optional<std::string>>(const std::string& url)> proxies_for;
    // Whether a redirect from one URL to another is followed; none: every redirect is. A
    // redirect not followed is the final answer, as when allow_redirects is off.
    using RedirectFilter = std::function<bool(const std::string& from, const std::string& to)>;
    RedirectFilter redirect_allowed;
};

// A transport failure with what was sent and what came back, either possibly absent.
struct TransportFailure {
    std::string text;
    std::optional<SentRequest> request;
    std::optional<Response> response;
};

class TransportException : public TransportError {
public:
    explicit TransportException(TransportFailure failure)
        : TransportError(failure.text, failure.request), failure(std::move(failure)) {}
    TransportFailure failure;
};

struct TransportSettings {
    double connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
    long read_timeout_seconds = READ_TIMEOUT_SECONDS;
    int max_retries = MAX_RETRIES;
    int max_redirects = 30;
    // An answer read whole (perform) whose body grows past this many bytes is cut off: the
    // transfer ends and the response comes back with an empty body and `too_large` set.
    std::size_t max_answer_bytes = MAX_ANSWER_BYTES;
};

class Transport {
public:
    // `https` configures TLS and proxy tunnels (it outlives the transport).
    Transport(TKHTTPAdapter& https, TransportSettings settings = {});
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends the request and reads the whole body, up to settings.max_answer_bytes. Raises
    // TransportException; a std::system_error of the body's source passes through unchanged.
    Response perform(const HttpRequest& request);
    // Sends the request and reads status line and headers; the body is left to the caller.
    std::unique_ptr<StreamedResponse> open(const HttpRequest& request);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};


}  // namespace tessark::http
