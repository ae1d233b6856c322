#pragma once
// The failure of the transport itself (no HTTP answer to read), as raised by streamed requests.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tessark/net/client_result.h"

namespace tessark {

// A transport failure (connection, name resolution, TLS, proxy, time-out, too many redirects,
// malformed URL) that reaches the caller of a streamed request.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const std::string& what, std::optional<SentRequest> request = std::nullopt)
        : std::runtime_error(what), request(std::move(request)) {}
    std::optional<SentRequest> request;
};

}  // namespace tessark
