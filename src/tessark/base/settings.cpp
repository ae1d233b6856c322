/*
 * Looks a named setting up in the user store, then the machine store, then the caller's default,
 * opening each store anew on every call through the UserSettings and SystemSettings factories. The
 * single-scope readers open just one of the two stores, and all writes go to the user store.
 * RegistrySettings turns plain and encrypted text into calls to the virtual set_value.
 * get_decrypted reverses set_encrypted through the protect helpers.
 */
#include "tessark/base/settings.h"

#include "tessark/base/util/protect.h"

namespace tessark {

UserSystemSettings::UserSystemSettings(std::string key_path) : key_path_(std::move(key_path)) {}

std::optional<SettingValue> UserSystemSettings::get(const std::string& name,
                                                    std::optional<SettingValue> default_value) const {
    // Opened read_only so that a lookup never creates the user key; a null store is skipped.
    if (auto user = UserSettings(key_path_, /*read_only=*/true)) {
        // Only an absent value falls through, so an empty user text still hides the machine value.
        if (auto value = user->get(name)) return value;
    }
    if (auto machine = SystemSettings(key_path_)) {
        if (auto value = machine->get(name)) return value;
    }
    return default_value;
}

std::string UserSystemSettings::get_text(const std::string& name, const std::string& default_value) const {
    auto value = get(name);
    if (value) {
        // A number or bytes value counts as missing here; for example, a stored 32-bit number 1
        // yields the default.
        if (auto* text = std::get_if<std::string>(&*value)) return *text;
    }
    return default_value;
}

// Only the text "1" is on; "true", " 1" or a number 1 are off, and a missing value compares "0"
// and is off.
bool UserSystemSettings::is_on(const std::string& name) const { return get_text(name, "0") == "1"; }

std::optional<SettingValue> UserSystemSettings::get_in(SettingScope scope, const std::string& name) const {
    // Both factories return a unique_ptr to RegistrySettings, so the conditional has a single
    // type.
    auto store = scope == SettingScope::user ? UserSettings(key_path_, /*read_only=*/true) : SystemSettings(key_path_);
    return store ? store->get(name) : std::nullopt;
}

std::vector<std::string> UserSystemSettings::value_names(SettingScope scope) const {
    auto store = scope == SettingScope::user ? UserSettings(key_path_, /*read_only=*/true) : SystemSettings(key_path_);
    return store ? store->value_names() : std::vector<std::string>{};
}

std::vector<std::string> UserSystemSettings::subkey_names(SettingScope scope) const {
    auto store = scope == SettingScope::user ? UserSettings(key_path_, /*read_only=*/true) : SystemSettings(key_path_);
    return store ? store->subkey_names() : std::vector<std::string>{};
}

void UserSystemSettings::set_user_value(const std::string& name, const SettingValue& value) {
    UserSettings(key_path_)->set_value(name, value);
}

}  // namespace tessark

namespace tessark {

void RegistrySettings::set(const std::string& name, const std::string& text) { set_value(name, text); }

void RegistrySettings::set_encrypted(const std::string& name, const std::string& text) {
    // Stored as bytes, the entropy prefix followed by the blob; get_decrypted accepts nothing but
    // bytes.
    set_value(name, protect::protect_with_fresh_entropy(text));
}

std::optional<std::string> RegistrySettings::get_decrypted(const std::string& name) const {
    auto value = get(name);
    if (!value) return std::nullopt;
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*value);
    if (!bytes) return std::nullopt;
    return protect::unprotect_with_entropy_prefix(*bytes);
}

}  // namespace tessark
