// Settings from the user defaults and the proxy map from the system configuration (see
// defaults_settings.h).
#include "darwin/defaults_settings.h"

#include <cstdint>

#include "darwin/desktop.h"

namespace tessark::darwin {

namespace {

const std::string EDITORS_PREFIX = std::string(SETTINGS_KEY_PATH) + "\\Editors\\";

// A flag may be stored as a boolean, as a number (on when non-zero) or as the string "1". A
// missing key or any other type is off.
bool _on(const Json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return it->get<std::string>() == "1";
    return false;
}

// Strings come back as they are and integers in decimal. A missing key or any other type gives "",
// which callers treat as unset.
std::string _text(const Json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

}  // namespace

std::optional<SettingValue> setting_from_defaults(const Json& value) {
    if (value.is_string()) return SettingValue(value.get<std::string>());
    if (value.is_boolean()) return SettingValue(std::uint32_t(value.get<bool>() ? 1 : 0));
    // Integers fit only from 0 to 0xFFFFFFFF and become a uint32, and booleans become 1 or 0
    // above. A negative or larger number, a floating-point value, or an array or object gives no
    // value.
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const long long number = value.get<long long>();
        if (number >= 0 && number <= 0xFFFFFFFFLL) return SettingValue(std::uint32_t(number));
        return std::nullopt;
    }
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        return SettingValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return std::nullopt;
}

DefaultsSettings::DefaultsSettings(Desktop& desktop, std::string key_path)
    : UserSystemSettings(std::move(key_path)), desktop_(desktop) {}

Json DefaultsSettings::_dictionary(const Json& defaults) const {
    if (!defaults.is_object()) return nullptr;
    if (key_path() == SETTINGS_KEY_PATH) return defaults;
    // A key path made of the editors prefix and a name looks up defaults["Editors"][name]. A
    // missing or non-object entry, or any other key path, gives null, which get treats as having
    // no settings.
    if (key_path().rfind(EDITORS_PREFIX, 0) == 0) {
        const std::string extension = key_path().substr(EDITORS_PREFIX.size());
        auto editors = defaults.find("Editors");
        if (editors == defaults.end() || !editors->is_object()) return nullptr;
        auto entry = editors->find(extension);
        if (entry == editors->end() || !entry->is_object()) return nullptr;
        return *entry;
    }
    return nullptr;
}

std::optional<SettingValue> DefaultsSettings::get(const std::string& name,
                                                  std::optional<SettingValue> default_value) const {
    // The user defaults are read afresh on every call. A missing name, or a value
    // setting_from_defaults cannot convert, falls back to default_value.
    const Json dict = _dictionary(desktop_.user_defaults());
    if (dict.is_object()) {
        auto it = dict.find(name);
        if (it != dict.end()) {
            if (auto value = setting_from_defaults(*it)) return value;
        }
    }
    return default_value;
}

std::optional<SettingValue> DefaultsSettings::get_in(SettingScope scope, const std::string& name) const {
    // For the user scope the defaults take precedence. A miss there, or any other scope, goes to
    // the inherited lookup.
    if (scope == SettingScope::user) {
        if (auto value = get(name)) return value;
    }
    return UserSystemSettings::get_in(scope, name);
}

Json proxy_settings_from_system(const Json& system) {
    Json settings = Json::object();
    if (!system.is_object()) return settings;
    if (_on(system, "ProxyAutoConfigEnable")) {
        const std::string url = _text(system, "ProxyAutoConfigURLString");
        if (!url.empty()) settings["auto_config_url"] = url;
    }
    if (_on(system, "ProxyAutoDiscoveryEnable")) settings["auto_discovery"] = true;

    Json proxies = Json::object();
    auto add_proxy = [&](const char* scheme, const char* enable, const char* host_key, const char* port_key) {
        const std::string host = _text(system, host_key);
        if (!_on(system, enable) || host.empty()) return;
        const std::string port = _text(system, port_key);
        proxies[scheme] = "http://" + host + (port.empty() ? "" : ":" + port);
    };
    add_proxy("http", "HTTPEnable", "HTTPProxy", "HTTPPort");
    add_proxy("https", "HTTPSEnable", "HTTPSProxy", "HTTPSPort");

    std::string no_proxy;
    if (auto list = system.find("ExceptionsList"); list != system.end() && list->is_array()) {
        for (const auto& entry : *list) {
            if (!entry.is_string()) continue;
            if (!no_proxy.empty()) no_proxy += ",";
            no_proxy += entry.get<std::string>();
        }
    }
    // For example, ExceptionsList ["a", "b"] with ExcludeSimpleHostnames on gives "a,b,<local>".
    // Non-string entries are skipped, and the key is left out when nothing remains.
    if (_on(system, "ExcludeSimpleHostnames")) no_proxy += no_proxy.empty() ? "<local>" : ",<local>";
    if (!no_proxy.empty()) proxies["no_proxy"] = no_proxy;
    if (!proxies.empty()) settings["proxies"] = proxies;
    return settings;
}

}  // namespace tessark::darwin
