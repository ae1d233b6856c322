#pragma once
// Proxy auto-configuration: the PAC script is fetched from the configured URL (or, when
// discovery is allowed and no URL is configured, from the WPAD addresses of the host's domain),
// accepted only with a script content type, and evaluated with Duktape: FindProxyForURL and the
// standard helper functions, in an engine that can reach nothing but name resolution. Every
// evaluation (the script's top level, each FindProxyForURL call) is bounded in time and memory,
// so a broken or hostile script cannot hold up the program.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessark {
class Clock;
}

namespace tessark::http {

// The content types under which a downloaded script is accepted.
inline const std::vector<std::string> PAC_CONTENT_TYPES = {"text/html", "text/plain", "application/x-javascript-config",
                                                           "application/x-ns-proxy-autoconfig"};

// The bounds of one evaluation. Script time is counted on the clock's monotonic time; time
// spent waiting for name resolution (dnsResolve and the helpers built on it) does not count,
// it is bounded by the resolver itself.
struct PacLimits {
    static constexpr double DEFAULT_TIME_LIMIT_SECONDS = 5.0;
    static constexpr std::size_t DEFAULT_MEMORY_LIMIT_BYTES = 128u * 1024u * 1024u;

    double time_limit_seconds = DEFAULT_TIME_LIMIT_SECONDS;          // per evaluation
    std::size_t memory_limit_bytes = DEFAULT_MEMORY_LIMIT_BYTES;     // the engine's whole heap
    const Clock* clock = nullptr;                                    // default: system_clock()
};

struct PacBudget;

class PacScript {
public:
    // The script ready to answer, or null when it does not compile, fails while it runs its
    // top level (running out of time or memory included), or defines no FindProxyForURL
    // function.
    static std::unique_ptr<PacScript> parse(const std::string& source, const PacLimits& limits = {});
    ~PacScript();
    PacScript(const PacScript&) = delete;
    PacScript& operator=(const PacScript&) = delete;

    // FindProxyForURL(url, host) as text; absent when the function fails, runs out of time or
    // memory, or answers null or undefined.
    std::optional<std::string> find_proxy_for_url(const std::string& url, const std::string& host);

private:
    PacScript();
    std::unique_ptr<PacBudget> budget_;
    void* heap_ = nullptr;
};

// "PROXY a:3128; SOCKS b:1080; DIRECT" -> proxy URLs in order ("http://a:3128",
// "socks5://b:1080", absent for DIRECT). Unknown entries are skipped; an empty answer is DIRECT.
std::vector<std::optional<std::string>> parse_pac_result(const std::string& value);

// Decides the proxies of each request through a script. The script is given the URL and its
// host name in lower case.
class PacResolver {
public:
    explicit PacResolver(std::unique_ptr<PacScript> script) : script_(std::move(script)) {}
    // The proxies to try in order; DIRECT when the script fails.
    std::vector<std::optional<std::string>> proxies_for(const std::string& url);
    // The script's answer for a URL as logged ("DIRECT" when it fails). The answer of the last
    // proxies_for call is reused for the same URL rather than running the script again.
    std::string describe(const std::string& url);

private:
    std::optional<std::string> _answer(const std::string& url);

    std::unique_ptr<PacScript> script_;
    std::optional<std::pair<std::string, std::optional<std::string>>> last_;  // URL and answer
};

// The largest script downloaded; a longer one counts as no script.
inline constexpr std::size_t MAX_PAC_SCRIPT_BYTES = 1024 * 1024;

// Downloads a script: the body when the answer is 200 with an accepted content type and at most
// MAX_PAC_SCRIPT_BYTES long.
using PacFetch = std::function<std::optional<std::string>(const std::string& url)>;
// The real download: a direct GET (never through a proxy), 2-second time-out.
std::optional<std::string> fetch_pac(const std::string& url);

// The WPAD addresses for a host name: "http://wpad.<domain>/wpad.dat" for the host's domain and
// each parent domain with at least two labels, nearest first.
std::vector<std::string> wpad_urls(const std::string& fqdn);

// The script for the settings: the auto-config URL when given (only that one), otherwise the
// WPAD addresses when discovery is allowed. Null when none is found or it does not parse.
std::unique_ptr<PacScript> get_pac(const std::optional<std::string>& auto_config_url, bool allow_wpad,
                                   const PacFetch& fetch = fetch_pac, const PacLimits& limits = {});

}  // namespace tessark::http
