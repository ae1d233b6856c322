#pragma once
// Proxy auto-configuration: the PAC script is fetched from the configured URL (or, when
// discovery is allowed and no URL is configured, from the WPAD addresses of the host's domain),
// accepted only with a script content type, and evaluated with Duktape: FindProxyForURL and the
// standard helper functions, in an engine that can reach nothing but name resolution.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessark::http {

// The content types under which a downloaded script is accepted.
inline const std::vector<std::string> PAC_CONTENT_TYPES = {"text/html", "text/plain", "application/x-javascript-config",
                                                           "application/x-ns-proxy-autoconfig"};

class PacScript {
public:
    // The script ready to answer, or null when it does not compile, fails while it runs its
    // top level, or defines no FindProxyForURL function.
    static std::unique_ptr<PacScript> parse(const std::string& source);
    ~PacScript();
    PacScript(const PacScript&) = delete;
    PacScript& operator=(const PacScript&) = delete;

    // FindProxyForURL(url, host) as text; absent when the function fails.
    std::optional<std::string> find_proxy_for_url(const std::string& url, const std::string& host);

private:
    PacScript() = default;
    void* heap_ = nullptr;
};

// "PROXY a:3128; SOCKS b:1080; DIRECT" -> proxy URLs in order ("http://a:3128",
// "socks5://b:1080", absent for DIRECT). Unknown entries are skipped; an empty answer is DIRECT.
std::vector<std::optional<std::string>> parse_pac_result(const std::string& value);

// Decides the proxies of each request through a script.
class PacResolver {
public:
    explicit PacResolver(std::unique_ptr<PacScript> script) : script_(std::move(script)) {}
    // The proxies to try in order; DIRECT when the script fails.
    std::vector<std::optional<std::string>> proxies_for(const std::string& url);
    // The script's answer for a URL as logged ("DIRECT" when it fails).
    std::string describe(const std::string& url);

private:
    std::unique_ptr<PacScript> script_;
};

// Downloads a script: the body when the answer is 200 with an accepted content type.
using PacFetch = std::function<std::optional<std::string>(const std::string& url)>;
// The real download: a direct GET (never through a proxy), 2-second time-out.
std::optional<std::string> fetch_pac(const std::string& url);

// The WPAD addresses for a host name: "http://wpad.<domain>/wpad.dat" for the host's domain and
// each parent domain with at least two labels, nearest first.
std::vector<std::string> wpad_urls(const std::string& fqdn);

// The script for the settings: the auto-config URL when given (only that one), otherwise the
// WPAD addresses when discovery is allowed. Null when none is found or it does not parse.
std::unique_ptr<PacScript> get_pac(const std::optional<std::string>& auto_config_url, bool allow_wpad,
                                   const PacFetch& fetch = fetch_pac);

}  // namespace tessark::http
