#pragma once
// Configuration: one key path in the user's store, then the same path in the machine's.
// Windows keeps both in the registry (src/win32/platform); Linux and macOS builds use a
// stand-in over a user file and a machine file (src/posix) with the same behaviour, so the
// core is configured and tested the same way everywhere.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessark {

inline constexpr const char* SETTINGS_KEY_PATH = "Software\\Morvane AG\\Tessark\\Settings";

// A stored value exactly as typed: text (REG_SZ), number (REG_DWORD) or bytes (REG_BINARY).
using SettingValue = std::variant<std::string, std::uint32_t, std::vector<std::uint8_t>>;

// One open key of one hive (RegistrySettings). A key that could not be opened is "none":
// every read gives absent.
class RegistrySettings {
public:
    virtual ~RegistrySettings() = default;
    virtual bool has_key() const = 0;
    virtual std::optional<SettingValue> get(const std::string& name) const = 0;
    // Writes a text value (set_value with text).
    void set(const std::string& name, const std::string& text);
    // Text protected with the per-user data protection: 16 random alphanumeric characters
    // (the entropy), then the protected blob, stored as bytes.
    void set_encrypted(const std::string& name, const std::string& text);
    // Absent when the value is missing, is not bytes, or cannot be decrypted.
    std::optional<std::string> get_decrypted(const std::string& name) const;
    // Writes a value of any of the three types (administration and tests).
    virtual void set_value(const std::string& name, const SettingValue& value) = 0;
    // Removes a value; a missing value is no error.
    virtual void remove(const std::string& name) = 0;
    // The names of the key's values and of its direct subkeys, in the store's order; empty
    // when the key is none.
    virtual std::vector<std::string> value_names() const = 0;
    virtual std::vector<std::string> subkey_names() const = 0;
};

// The user's key; created when missing unless read_only.
std::unique_ptr<RegistrySettings> UserSettings(const std::string& key_path = SETTINGS_KEY_PATH,
                                               bool read_only = false);
// The machine's key, read-only.
std::unique_ptr<RegistrySettings> SystemSettings(const std::string& key_path = SETTINGS_KEY_PATH);
// The machine's key opened for writing and created when missing (administration and tests);
// throws when the machine settings may not be written.
std::unique_ptr<RegistrySettings> WritableSystemSettings(const std::string& key_path = SETTINGS_KEY_PATH);
// Removes a key with all its values and subkeys from the user's (or the machine's) settings;
// a missing key is no error.
void remove_settings_key(const std::string& key_path, bool machine = false);

// The two stores a value can come from.
enum class SettingScope { user, machine };

// User value first, then machine value, then the caller's default. Only a missing value falls
// through: an empty user text hides the machine value. Both keys are opened anew on every read.
class UserSystemSettings {
public:
    explicit UserSystemSettings(std::string key_path = SETTINGS_KEY_PATH);
    virtual ~UserSystemSettings() = default;

    virtual std::optional<SettingValue> get(const std::string& name,
                                            std::optional<SettingValue> default_value = std::nullopt) const;

    // Convenience readers built on get().
    // The value as text when it is text; otherwise (missing or another type) the default.
    std::string get_text(const std::string& name, const std::string& default_value = "") const;
    // True when the value is exactly the text "1" (on/off switches).
    bool is_on(const std::string& name) const;

    // The value of one store alone, for settings where the user's value does not hide the
    // machine's (lists that add up, switches only an administrator sets).
    virtual std::optional<SettingValue> get_in(SettingScope scope, const std::string& name) const;
    // The names of the values, and of the direct subkeys, of one store.
    virtual std::vector<std::string> value_names(SettingScope scope) const;
    virtual std::vector<std::string> subkey_names(SettingScope scope) const;
    // Writes a value into the user's store.
    virtual void set_user_value(const std::string& name, const SettingValue& value);

    const std::string& key_path() const { return key_path_; }

private:
    std::string key_path_;
};

// Writes the per-user shell setting for the program's document type once (Windows); a no-op
// elsewhere.
void create_user_specific_settings();

}  // namespace tessark
