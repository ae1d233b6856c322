#pragma once
// What the HTTP client needs of the desktop: the user's proxy configuration, the credential
// prompt of an authenticating proxy, the stored proxy credentials, and the settings (TLS).
#include <optional>
#include <string>
#include <utility>

#include "tessark/base/settings_source.h"
#include "tessark/base/util/json.h"

namespace tessark {

struct Credentials {
    std::string username;
    std::string password;
    bool save = false;
};

class NetworkEnvironment : public virtual SettingsSource {
public:
    // The map of get_proxy_settings: "auto_config_url", "auto_discovery", "proxies"
    // ({"http","https","no_proxy"}).
    virtual Json proxy_settings() = 0;
    virtual std::optional<Credentials> prompt_for_credentials(const std::string& caption,
                                                              const std::string& message) = 0;
    virtual void store_proxy_credentials(const std::string& netloc, const std::string& username,
                                         const std::string& password) = 0;
    virtual std::optional<std::pair<std::string, std::string>> load_proxy_credentials(const std::string& netloc) = 0;
};

}  // namespace tessark
