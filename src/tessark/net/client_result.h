#pragma once
// The answer of every non-streaming server call. The client never raises for HTTP errors or
// transport failures: a failure without a response has no status and its description as reason.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/util/json.h"

namespace tessark {

// Case-insensitive header names; the first value of a repeated header wins on lookup.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// The request as sent, kept with the response for logs and error reports (never the body).
struct SentRequest {
    std::string method;
    std::string url;
    HeaderMap headers;
};

struct Response {
    int status = 0;
    std::string reason;
    HeaderMap headers;
    std::string body;        // raw bytes
    std::string url;         // final URL after redirects
    SentRequest request;     // the request that received this answer
    // The body grew past the bound of answers read into memory; `body` is then empty, so the
    // answer reads as an invalid one (no JSON, no XML, no lock token).
    bool too_large = false;

    std::optional<std::string> header(const std::string& name) const;
    // The body parsed as JSON; a body that is not JSON, or nests deeper than MAX_JSON_DEPTH,
    // gives a discarded value (is_discarded()).
    Json json() const;
};

struct ClientResult {
    std::optional<int> status;             // absent: no HTTP response came
    std::string reason;                    // reason phrase, or the transport failure's text
    std::optional<std::string> text;       // body decoded with the response's charset; absent on failure
    std::optional<Response> response;      // present when a response came
    std::optional<std::string> lock_token; // from lock/refresh_lock with status 200 ("lock-token")
    bool has_lock_token_entry = false;     // true when the "lock-token" entry exists (even if null)

    bool ok() const { return status && *status / 100 == 2; }
};

}  // namespace tessark
