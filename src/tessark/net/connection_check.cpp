// The connection checks of the diagnostic report. The proxy decision repeats the client's rule
// (webdav.cpp) step by step so that the report can say why; the reachability check is one GET
// of the URL through the program's own client, redirects not followed.
#include "tessark/net/connection_check.h"

#include "tessark/base/clock.h"
#include "tessark/base/log.h"
#include "tessark/base/util/text.h"
#include "tessark/net/http/proxy_settings.h"
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/net/http/url.h"
#include "tessark/net/masking.h"
#include "tessark/net/webdav.h"

namespace tessark {
namespace {

// An absent entry, which the proxy lists use to mean a direct connection, is shown as "DIRECT"; a
// proxy URL has its userinfo masked.
std::string _shown_proxy(const std::optional<std::string>& proxy) {
    return proxy ? masking::mask_url_userinfo(*proxy) : std::string("DIRECT");
}

Json _proxy_list(const std::vector<std::optional<std::string>>& proxies) {
    Json out = Json::array();
    for (const auto& proxy : proxies) out.push_back(_shown_proxy(proxy));
    return out;
}

}  // namespace

std::optional<std::string> ProxyDecision::proxy() const {
    // An empty string in first place also counts as direct, so a "" answer never appears as a
    // proxy.
    if (proxies.empty() || !proxies.front() || proxies.front()->empty()) return std::nullopt;
    return proxies.front();
}

std::string ProxyDecision::summary() const {
    std::string text = proxy() ? "through " + _shown_proxy(proxy()) : std::string("direct");
    if (pac) {
        // Names the last address tried, or "?" when no attempt was recorded, along with the PAC
        // answer for the URL.
        text += " (PAC script from " + (pac_attempts.empty() ? std::string("?") : pac_attempts.back().url) +
                " answered \"" + pac_answer.value_or("") + "\")";
    } else if (bypassed) {
        text += " (on the bypass list \"" + bypass_list + "\")";
    } else if (!pac_attempts.empty()) {
        // Reached when addresses were tried but no script was used, so the explicit settings
        // decided.
        text += " (no PAC script found; explicit proxy settings)";
    } else {
        text += " (explicit proxy settings)";
    }
    return text;
}

Json ProxyDecision::to_json() const {
    Json out = Json::object();
    out["system_settings"] = system_settings;
    // PAC fields are written only in "pac" mode and bypass fields only in "explicit" mode,
    // matching the two return paths of decide_proxy.
    out["mode"] = pac ? "pac" : "explicit";
    Json attempts = Json::array();
    for (const auto& attempt : pac_attempts) attempts.push_back({{"url", attempt.url}, {"found", attempt.found}});
    out["pac_attempts"] = std::move(attempts);
    if (pac) {
        out["pac_script"] = pac_script ? Json(*pac_script) : Json(nullptr);
        out["pac_answer"] = pac_answer ? Json(*pac_answer) : Json(nullptr);
    } else {
        out["bypass_list"] = bypass_list;
        out["bypassed"] = bypassed;
    }
    out["proxies"] = _proxy_list(proxies);
    return out;
}

ProxyDecision decide_proxy(NetworkEnvironment& environment, const std::string& url, const http::PacFetch& fetch,
                           const http::PacLimits& limits) {
    ProxyDecision decision;
    Json settings = environment.proxy_settings();
    // Anything from the environment that is not an object counts as empty settings, so the lookups
    // below only meet an object.
    if (!settings.is_object()) settings = Json::object();
    decision.system_settings = masking::mask_urls_in(settings);

    std::optional<std::string> auto_config_url;
    // A value of the wrong type is treated the same as a missing one.
    if (settings.contains("auto_config_url") && settings["auto_config_url"].is_string())
        auto_config_url = settings["auto_config_url"].get<std::string>();
    const bool auto_discovery = settings.contains("auto_discovery") && settings["auto_discovery"].is_boolean() &&
                                settings["auto_discovery"].get<bool>();
    std::optional<std::string> source;
    // Wraps the fetch so that each address get_pac tries is recorded in order, masked, together
    // with whether text came back; `source` keeps the last text that was returned.
    auto recording_fetch = [&](const std::string& script_url) {
        auto text = fetch(script_url);
        decision.pac_attempts.push_back({masking::mask_url(script_url), text.has_value()});
        if (text) source = text;
        return text;
    };
    // When a script comes back, the PAC path decides and the explicit proxy map is never read.
    if (auto script = http::get_pac(auto_config_url, auto_discovery, recording_fetch, limits)) {
        decision.pac = true;
        decision.pac_script = masking::mask_secrets_in_text(*source);
        http::PacResolver resolver(std::move(script));
        decision.proxies = resolver.proxies_for(url);
        decision.pac_answer = resolver.describe(url);
        return decision;
    }

    // A missing "proxies" map, or one that is not an object, leaves every scheme without a proxy,
    // so the decision is direct.
    const Json map = settings.contains("proxies") && settings["proxies"].is_object() ? settings["proxies"] : Json::object();
    if (map.contains("no_proxy") && map["no_proxy"].is_string()) decision.bypass_list = map["no_proxy"].get<std::string>();
    auto parts = http::parse_url(url);
    if (!decision.bypass_list.empty() && http::should_bypass(url, decision.bypass_list)) decision.bypassed = true;
    if (decision.bypass_list.find("<local>") != std::string::npos && parts &&
        parts->host.find('.') == std::string::npos)
        decision.bypassed = true;
    std::optional<std::string> proxy;
    // The proxy is looked up by the URL's scheme, so an https URL reads the "https" key. An empty
    // value, or a URL that cannot be parsed, leaves the connection direct.
    if (!decision.bypassed && parts && map.contains(parts->scheme) && map[parts->scheme].is_string() &&
        !map[parts->scheme].get<std::string>().empty())
        proxy = map[parts->scheme].get<std::string>();
    // Always exactly one entry, possibly absent, so proxy() reads it the same way as a PAC list.
    decision.proxies = {proxy};
    return decision;
}

std::string Reachability::summary() const {
    return (reachable ? "reachable, " : "not reachable: ") + detail;
}

Json Reachability::to_json() const {
    Json out = Json::object();
    out["reachable"] = reachable;
    out["status"] = status ? Json(*status) : Json(nullptr);
    out["detail"] = detail;
    out["seconds"] = seconds;
    return out;
}

Json ConnectionReport::to_json() const {
    Json out = Json::object();
    out["url"] = url;
    out["proxy"] = proxy.to_json();
    out["tls"] = tls.to_json();
    out["reachability"] = reachability.to_json();
    return out;
}

ConnectionReport check_connection(NetworkEnvironment& environment, const std::string& url,
                                  const ConnectionCheckOptions& options) {
    ConnectionReport report;
    report.url = masking::mask_url(url);
    // Every check below goes through this wrapper: a credential prompt returns nothing and storing
    // credentials does nothing.
    NonInteractiveEnvironment quiet(environment);
    const Clock& clock = options.clock ? *options.clock : system_clock();
    const auto roots = options.shipped_roots_file ? *options.shipped_roots_file : http::default_shipped_roots_file();

    http::PacLimits limits;
    limits.clock = &clock;
    // The proxy is decided first because the TLS check and the reachability GET both need it.
    report.proxy = decide_proxy(quiet, url, options.fetch, limits);

    http::TKHTTPAdapter https(http::MAX_RETRIES, quiet, roots);
    report.tls = http::check_tls(https, url, report.proxy.proxy(), roots);

    WebDAVClient client(quiet, WebDAVClientOptions{nullptr, roots, &clock});
    // The monotonic clock is used so that a change of wall time does not distort the duration.
    const double started = clock.monotonic();
    // A single GET with no body and redirects not followed, so a redirect counts as reachable with
    // its own status.
    ClientResult result = client.request("GET", WebDAVParams(url), std::nullopt, {}, {}, {}, /*allow_redirects=*/false);
    report.reachability.seconds = clock.monotonic() - started;
    report.reachability.status = result.status;
    // No status means no HTTP answer came back at all. The reason is masked because it may contain
    // URLs with credentials.
    if (!result.status) {
        report.reachability.detail = masking::mask_secrets_in_text(result.reason);
    } else if (*result.status == 407 && report.proxy.proxy()) {
        report.reachability.detail = "the proxy " + _shown_proxy(report.proxy.proxy()) +
                                     " demands credentials (407 " + result.reason + ")";
    } else {
        report.reachability.reachable = true;
        report.reachability.detail = "HTTP " + std::to_string(*result.status) + " " + result.reason;
    }
    return report;
}

}  // namespace tessark
