#pragma once
// ProxyAuth answers an HTTP proxy's demand for credentials (407) with Basic credentials: the
// ones stored for that proxy first, then the user's answer to the credential prompt, each
// verified with a CONNECT before they are used; refused credentials lead to a new prompt.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessark/net/client_result.h"

namespace tessark {
class NetworkEnvironment;
}

namespace tessark::http {

// A CONNECT sent to a proxy and its answer (the probe, or a verification).
struct ProxyProbe {
    std::string proxy_url;                        // the proxy, e.g. "http://proxy:3128"
    std::string target;                           // "host:port" the tunnel is asked for
    int status = 0;                               // the proxy's answer to the CONNECT
    std::vector<std::string> proxy_authenticate;  // every "Proxy-Authenticate" line, in order
    HeaderMap request_headers;                    // headers of the CONNECT; the hook may add one
};

// Sends a CONNECT to `proxy_url` for `target` with the given "Proxy-Authorization" value
// (absent: none), a 5-second time-out, and closes the tunnel at once. Raises TransportError
// when no answer came.
using ConnectFunction = std::function<ProxyProbe(const std::string& proxy_url, const std::string& target,
                                                 const std::optional<std::string>& proxy_authorization)>;

// "Basic " and the Base64 of "user:password" (UTF-8).
std::string basic_credentials(const std::string& username, const std::string& password);

class ProxyAuth {
public:
    static constexpr double PROBE_TIMEOUT_SECONDS = 5.0;

    ProxyAuth(NetworkEnvironment& environment, ConnectFunction connect);

    // The hook on the probe's answer: Basic authentication when the proxy asks for it (407 with
    // a Basic challenge); other schemes are logged as unsupported. Answers the same probe,
    // with "Proxy-Authorization" in its request headers when credentials were accepted.
    ProxyProbe& handle_407(ProxyProbe& response);
    ProxyProbe& handle_basic_auth(ProxyProbe& response, bool try_stored = true);

private:
    NetworkEnvironment& environment_;
    ConnectFunction connect_;
};

}  // namespace tessark::http
