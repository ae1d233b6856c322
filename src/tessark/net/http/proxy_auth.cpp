/*
 * Answers a proxy's 407 with Basic authentication: handle_407 picks the first Basic challenge, and
 * handle_basic_auth tries stored credentials for the proxy's host and port, then asks the user,
 * checking each pair with a fresh connection through the injected connect function until the proxy
 * accepts it or the user cancels. The accepted header goes into the probe's request headers, and
 * prompted credentials are stored only when the user asked.
 */
#include "tessark/net/http/proxy_auth.h"
#include "tessark/net/http/url.h"

#include <algorithm>
#include <cctype>

#include "tessark/net/http/transport.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/net/network_environment.h"
#include "tessark/base/util/base64.h"
#include "tessark/net/http/transport_error.h"

namespace tessark::http {

// Example: user "a" and password "b" give "Basic YTpi".
std::string basic_credentials(const std::string& username, const std::string& password) {
    return "Basic " + base64::encode(username + ":" + password);
}

ProxyAuth::ProxyAuth(NetworkEnvironment& environment, ConnectFunction connect)
    : environment_(environment), connect_(std::move(connect)) {}

ProxyProbe& ProxyAuth::handle_407(ProxyProbe& response) {
    if (response.status != 407) {
        logger().info("No proxy authentication required.");
        return response;
    }
    logger().info("Proxy requires authentication.");
    // Only the first five characters are compared, ignoring case, so "Basic realm=x" matches;
    // other schemes are logged and the next line is tried.
    for (const auto& line : response.proxy_authenticate) {
        std::string scheme = line.substr(0, 5);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme == "basic") return handle_basic_auth(response);
        logger().warning("Unsupported proxy authentication scheme: %s", line);
    }
    return response;
}

ProxyProbe& ProxyAuth::handle_basic_auth(ProxyProbe& response, bool try_stored) {
    for (;;) {
        // The proxy's network location: host and port of the probe's URL.
        std::string location = netloc(response.proxy_url);
        std::optional<std::pair<std::string, std::string>> stored;
        // Stored credentials are tried only on the first pass; after a refusal try_stored goes
        // false, so each further pass prompts.
        if (try_stored) stored = environment_.load_proxy_credentials(location);
        std::string username, password;
        bool from_prompt = false, save = false;
        if (stored) {
            username = stored->first;
            password = stored->second;
        } else {
            auto answer = environment_.prompt_for_credentials(
                _("Proxy authentication"), fill(_("The proxy server {proxy} requires credentials."), {{"proxy", location}}));
            if (!answer) return response;
            username = answer->username;
            password = answer->password;
            save = answer->save;
            from_prompt = true;
        }
        std::string value = basic_credentials(username, password);

        bool refused = false;
        // A transport error is logged and leaves refused false, so the loop ends with these
        // credentials attached, just as when the proxy accepts them.
        try {
            ProxyProbe check = connect_(response.proxy_url, response.target, value);
            refused = check.status == 407;
        } catch (const TransportError& error) {
            logger().error("Proxy authentication failed. %s", error.what());
        }
        if (refused) {
            logger().info("Proxy authentication failed. Invalid credentials.");
            try_stored = false;
            continue;
        }
        // Saved only after the proxy accepted them, never when they came from the store and never
        // unless the user asked.
        if (from_prompt && save) environment_.store_proxy_credentials(location, username, password);
        response.request_headers["Proxy-Authorization"] = value;
        return response;
    }
}

}  // namespace tessark::http
