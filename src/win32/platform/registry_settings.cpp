// Settings in the Windows registry: one key path below HKEY_CURRENT_USER and the same path
// below HKEY_LOCAL_MACHINE, in the native 64-bit view (the 32-bit view only where another
// program's 32-bit installer is read, registry_settings.h). Values keep their registry
// types: REG_SZ (and REG_EXPAND_SZ, unexpanded) as text, REG_DWORD as number, REG_BINARY as
// bytes; values of other types read as absent.
#include <windows.h>

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tessark/base/settings.h"
#include "win32/platform/registry_settings.h"
#include "tessark/base/util/protect.h"
#include "tessark/base/util/unicode.h"

namespace tessark {
namespace {

// This is the native 64-bit view, used by every key opened in this file except those from
// SystemSettings32.
constexpr REGSAM VIEW = KEY_WOW64_64KEY;
constexpr const char* ATTACHMENT_EXECUTE_KEY =
    "Software\\Microsoft\\Windows\\Shell\\AttachmentExecute\\{0002DF01-0000-0000-C000-000000000046}";
constexpr const char* DOCUMENT_TYPE = "Tessark.Document.1";

[[noreturn]] void _fail(LONG error, const std::string& what) {
    // The Win32 code is kept in the system category, so callers can read the original error from
    // the exception.
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

class RegistryKey final : public RegistrySettings {
public:
    // With create set, RegCreateKeyExW also makes any missing part of the path, and a failure
    // throws. Without it, a key that cannot be opened leaves key_ null: has_key is then false,
    // reads come back empty, and writes throw.
    RegistryKey(HKEY hive, const std::string& key_path, bool writable, bool create, REGSAM view = VIEW)
        : key_path_(key_path), writable_(writable) {
        const std::wstring path = unicode::widen(key_path);
        const REGSAM access = (writable ? KEY_READ | KEY_WRITE : KEY_READ) | view;
        LONG rc = create ? RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, access, nullptr, &key_, nullptr)
                         : RegOpenKeyExW(hive, path.c_str(), 0, access, &key_);
        if (rc != ERROR_SUCCESS) {
            key_ = nullptr;
            if (create) _fail(rc, "cannot create the registry key " + key_path);
        }
    }
    ~RegistryKey() override {
        if (key_) RegCloseKey(key_);
    }

    bool has_key() const override { return key_ != nullptr; }

    std::optional<SettingValue> get(const std::string& name) const override {
        if (!key_) return std::nullopt;
        const std::wstring value_name = unicode::widen(name);
        // The buffer starts at 256 bytes. On ERROR_MORE_DATA, size holds the length needed, and
        // the buffer grows to that plus two bytes before the query runs again; the loop also copes
        // with a value that grows between calls.
        std::vector<BYTE> data(256);
        DWORD type = 0;
        for (;;) {
            DWORD size = static_cast<DWORD>(data.size());
            LONG rc = RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, data.data(), &size);
            if (rc == ERROR_MORE_DATA) {
                data.resize(size + 2);
                continue;
            }
            if (rc != ERROR_SUCCESS) return std::nullopt;
            data.resize(size);
            break;
        }
        switch (type) {
            case REG_SZ:
            case REG_EXPAND_SZ: {
                // The byte count is divided by the size of wchar_t, and trailing NULs are
                // stripped, e.g. "abc" stored with its NUL as 8 bytes reads as "abc".
                std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
                while (!text.empty() && text.back() == L'\0') text.pop_back();
                return SettingValue(unicode::narrow(text));
            }
            case REG_DWORD: {
                // DWORD data shorter than four bytes reads as absent instead of being read past
                // its end.
                if (data.size() < sizeof(DWORD)) return std::nullopt;
                DWORD number = 0;
                std::memcpy(&number, data.data(), sizeof(number));
                return SettingValue(static_cast<std::uint32_t>(number));
            }
            case REG_BINARY:
                return SettingValue(std::vector<std::uint8_t>(data.begin(), data.end()));
            default:
                return std::nullopt;
        }
    }

    void set_value(const std::string& name, const SettingValue& value) override {
        // A key that is missing, or was opened read-only, rejects writes with ERROR_ACCESS_DENIED.
        if (!key_ || !writable_) _fail(ERROR_ACCESS_DENIED, "the registry key " + key_path_ + " is not open for writing");
        const std::wstring value_name = unicode::widen(name);
        LONG rc;
        if (auto* text = std::get_if<std::string>(&value)) {
            const std::wstring wide = unicode::widen(*text);
            // The size includes the terminating NUL, e.g. "ab" is written as 6 bytes.
            rc = RegSetValueExW(key_, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
        } else if (auto* number = std::get_if<std::uint32_t>(&value)) {
            DWORD dword = *number;
            rc = RegSetValueExW(key_, value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
        } else {
            // Anything that is neither text nor a number is taken as bytes; std::get throws
            // bad_variant_access if the value holds another type.
            const auto& bytes = std::get<std::vector<std::uint8_t>>(value);
            rc = RegSetValueExW(key_, value_name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
        }
        if (rc != ERROR_SUCCESS) _fail(rc, "cannot write " + name + " in " + key_path_);
    }

    void remove(const std::string& name) override {
        if (!key_ || !writable_) _fail(ERROR_ACCESS_DENIED, "the registry key " + key_path_ + " is not open for writing");
        LONG rc = RegDeleteValueW(key_, unicode::widen(name).c_str());
        // Removing a value that does not exist is not an error, so remove can be repeated.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) _fail(rc, "cannot remove " + name + " in " + key_path_);
    }

    std::vector<std::string> value_names() const override {
        std::vector<std::string> names;
        if (!key_) return names;
        // Indices count up from 0 until RegEnumValueW fails; length goes in as the buffer's
        // capacity and comes back as the name's length without its NUL.
        for (DWORD index = 0;; ++index) {
            wchar_t name[16384];  // the longest value name the registry allows, and its NUL
            DWORD length = static_cast<DWORD>(std::size(name));
            LONG rc = RegEnumValueW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or the key went away
            names.push_back(unicode::narrow(std::wstring_view(name, length)));
        }
        return names;
    }

    std::vector<std::string> subkey_names() const override {
        std::vector<std::string> names;
        if (!key_) return names;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];  // the longest key name, and its NUL
            DWORD length = static_cast<DWORD>(std::size(name));
            LONG rc = RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;
            names.push_back(unicode::narrow(std::wstring_view(name, length)));
        }
        return names;
    }

private:
    HKEY key_ = nullptr;
    std::string key_path_;
    bool writable_;
};

}  // namespace

std::unique_ptr<RegistrySettings> UserSettings(const std::string& key_path, bool read_only) {
    // A read-only request neither asks for write access nor creates the key; otherwise the key is
    // created if missing, and a failure throws.
    return std::make_unique<RegistryKey>(HKEY_CURRENT_USER, key_path, !read_only, !read_only);
}

std::unique_ptr<RegistrySettings> SystemSettings(const std::string& key_path) {
    // The key is read-only and never created, so a missing key gives empty settings instead of an
    // error.
    return std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, key_path, false, false);
}

std::unique_ptr<RegistrySettings> SystemSettings32(const std::string& key_path) {
    return std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, key_path, false, false, KEY_WOW64_32KEY);
}

std::unique_ptr<RegistrySettings> WritableSystemSettings(const std::string& key_path) {
    // The key is opened for writing below HKEY_LOCAL_MACHINE and created if missing; when that is
    // not allowed, the constructor throws.
    return std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, key_path, true, true);
}

void remove_settings_key(const std::string& key_path, bool machine) {
    HKEY hive = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::wstring path = unicode::widen(key_path);
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(hive, path.c_str(), 0, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | VIEW, &key);
    // A key that does not exist leaves nothing to remove.
    if (rc == ERROR_FILE_NOT_FOUND) return;
    if (rc != ERROR_SUCCESS) _fail(rc, "cannot open " + key_path + " for removal");
    // A null subkey empties the key itself of values and subkeys; the handle is closed before
    // RegDeleteKeyExW removes the now empty key, in the same view.
    rc = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) _fail(rc, "cannot remove the contents of " + key_path);
    rc = RegDeleteKeyExW(hive, path.c_str(), VIEW, 0);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) _fail(rc, "cannot remove " + key_path);
}

void create_user_specific_settings() {
    // The raw query below is used because get reads values of unknown types as absent: an existing
    // value of another type would then look missing and be overwritten.
    auto key = UserSettings(ATTACHMENT_EXECUTE_KEY);
    // Any existing value counts, whatever its type or data.
    HKEY raw = nullptr;
    const std::wstring path = unicode::widen(ATTACHMENT_EXECUTE_KEY);
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE | VIEW, &raw);
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExW(raw, unicode::widen(DOCUMENT_TYPE).c_str(), nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(raw);
    }
    // ERROR_FILE_NOT_FOUND comes from either the raw open or the query, so a missing key and a
    // missing value both lead to the write; any other error skips it.
    if (rc == ERROR_FILE_NOT_FOUND) key->set_value(DOCUMENT_TYPE, std::uint32_t{0});
}

}  // namespace tessark
