#pragma once
// The network part of the diagnostic report, for one server URL: how the client chooses its
// proxy for that URL (the system's proxy settings, the PAC script with its answer, or the
// explicit proxies with their bypass list), the TLS check of tls_check.h through that proxy,
// and whether the server answers at all. Every check ends in an outcome; none raises, so a
// server that cannot be reached still gives a whole report. The checks never ask the user:
// stored proxy credentials are used, a credential prompt counts as cancelled and nothing is
// stored.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/util/json.h"
#include "tessark/net/http/pac.h"
#include "tessark/net/http/tls_check.h"
#include "tessark/net/network_environment.h"

namespace tessark {

class Clock;

// The user's environment with every question answered "cancel" and every write left out.
class NonInteractiveEnvironment : public NetworkEnvironment {
public:
    explicit NonInteractiveEnvironment(NetworkEnvironment& inner) : inner_(inner) {}
    std::unique_ptr<UserSystemSettings> settings(const std::string& key_path = SETTINGS_KEY_PATH) override {
        return inner_.settings(key_path);
    }
    Json proxy_settings() override { return inner_.proxy_settings(); }
    std::optional<Credentials> prompt_for_credentials(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void store_proxy_credentials(const std::string&, const std::string&, const std::string&) override {}
    std::optional<std::pair<std::string, std::string>> load_proxy_credentials(const std::string& netloc) override {
        return inner_.load_proxy_credentials(netloc);
    }

private:
    NetworkEnvironment& inner_;
};

struct PacAttempt {
    std::string url;  // masked
    bool found = false;
};

struct ProxyDecision {
    Json system_settings = Json::object();  // the proxy settings map, proxy URLs masked
    bool pac = false;                       // a PAC script decides
    std::vector<PacAttempt> pac_attempts;   // the script addresses tried, in order
    std::optional<std::string> pac_script;  // the script that was used (secrets masked)
    std::optional<std::string> pac_answer;  // its answer for the URL ("DIRECT" when it failed)
    std::string bypass_list;                // explicit proxies: the "no_proxy" list
    bool bypassed = false;                  // explicit proxies: the URL is on the bypass list
    std::vector<std::optional<std::string>> proxies;  // to try in order; absent: direct

    // The first proxy to try, absent for a direct connection.
    std::optional<std::string> proxy() const;
    std::string summary() const;
    Json to_json() const;
};

// The client's own choice for `url` (see WebDAVClient), made again and explained.
ProxyDecision decide_proxy(NetworkEnvironment& environment, const std::string& url,
                           const http::PacFetch& fetch = http::fetch_pac, const http::PacLimits& limits = {});

struct Reachability {
    bool reachable = false;      // the server answered (any HTTP status)
    std::optional<int> status;   // its status, or the proxy's
    std::string detail;          // status line, or why nothing came
    double seconds = 0.0;
    std::string summary() const;
    Json to_json() const;
};

struct ConnectionReport {
    std::string url;  // masked
    ProxyDecision proxy;
    http::TlsCheck tls;
    Reachability reachability;
    Json to_json() const;
};

struct ConnectionCheckOptions {
    std::optional<std::filesystem::path> shipped_roots_file;  // default: next to the program
    const Clock* clock = nullptr;                             // default: system_clock()
    http::PacFetch fetch = http::fetch_pac;
};

// The three checks for `url` (an http or https URL).
ConnectionReport check_connection(NetworkEnvironment& environment, const std::string& url,
                                  const ConnectionCheckOptions& options = {});

}  // namespace tessark
