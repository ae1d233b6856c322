#pragma once
// The target and credentials of one request to the document server.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tessark/net/client_result.h"

namespace tessark {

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
    // removed), each value percent-decoded, every line feed, carriage return and NUL in it
    // re-encoded ("%0A", "%0D", "%00"); a name holding a control character is left out.
    std::map<std::string, std::string> cookies() const;
};

}  // namespace tessark
