#pragma once
// The explicit proxies of a connection, by scheme.
#include <map>
#include <optional>
#include <string>

namespace tessark {

// A proxy map: "http", "https" (a proxy URL, or absent for a direct connection) and optionally
// "no_proxy" (comma-separated bypass list). The direct map is {"http": absent, "https": absent}.
using ProxyMap = std::map<std::string, std::optional<std::string>>;

}  // namespace tessark
