#pragma once
// Settings on macOS: the user-defaults domain of the application's bundle identifier, read
// anew on every lookup. The names are those of the Windows registry values; the per-extension
// editor entries, which Windows keeps in subkeys "Editors\<extension>", are the dictionary
// "Editors" (extension with its dot -> {"Editor", "Executable"}). A missing domain counts as
// no settings.
#include <optional>
#include <string>

#include "tessark/base/settings.h"
#include "tessark/base/util/json.h"

namespace tessark::darwin {

class Desktop;

// One property-list value as a setting: text as text, a whole number from 0 to 2^32-1 as a
// number, a boolean as the number 1 or 0, data as bytes; anything else is absent.
std::optional<SettingValue> setting_from_defaults(const Json& value);

class DefaultsSettings final : public UserSystemSettings {
public:
    DefaultsSettings(Desktop& desktop, std::string key_path = SETTINGS_KEY_PATH);
    std::optional<SettingValue> get(const std::string& name,
                                    std::optional<SettingValue> default_value = std::nullopt) const override;
    // The user's value is that of the defaults, else that of the user's settings file (where
    // set_user_value writes, for example a server the user trusts); the machine's value is that
    // of the machine's settings file, which only an administrator writes.
    std::optional<SettingValue> get_in(SettingScope scope, const std::string& name) const override;

private:
    // The dictionary the key path stands for within the domain; null when it has none.
    Json _dictionary(const Json& defaults) const;
    Desktop& desktop_;
};

// The proxy settings map (see tessark/net/http/proxy_settings.h) from the system's dynamic proxy
// configuration: "auto_config_url" when "ProxyAutoConfigEnable" is on and a URL is set,
// "auto_discovery" when "ProxyAutoDiscoveryEnable" is on, "proxies" with "http"/"https" for
// the enabled proxies ("http://host:port") and "no_proxy" as the comma-joined
// "ExceptionsList" plus "<local>" when "ExcludeSimpleHostnames" is on.
Json proxy_settings_from_system(const Json& system_proxies);

}  // namespace tessark::darwin
