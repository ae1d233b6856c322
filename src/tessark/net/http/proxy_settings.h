#pragma once
// The proxy settings map the client reads once at start: "auto_discovery", "auto_config_url"
// and "proxies" ({"http", "https", "no_proxy"}, each only when configured).
#include <string>

#include "tessark/base/util/host_network.h"
#include "tessark/base/util/json.h"

namespace tessark::http {

// The map made from the user's Windows proxy configuration.
Json proxy_settings_from(const IEProxyConfig& config);

// The map for this user: from the Windows configuration, an empty map elsewhere or when the
// configuration cannot be read.
Json get_proxy_settings();

// True when `url` is to bypass the proxy by the comma-separated list `no_proxy`: "*" matches
// everything; an entry matches the host itself and every host below it (a leading "." is
// ignored); an entry with a port matches that port only; IPv4 addresses and networks
// ("10.0.0.0/8") match addresses; an entry with "*" in it is a pattern for the whole host name
// or address ("*.intern.example", "192.168.*"), as Windows bypass lists write them. Names
// compare without case. "<local>" is not handled here.
bool should_bypass(const std::string& url, const std::string& no_proxy);

}  // namespace tessark::http
