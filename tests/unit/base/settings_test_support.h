#pragma once
// A sandbox for settings tests that works the same on every platform: a key path of its own
// below "Software\Morvane AG\Tessark Test" (in the real registry on Windows), user and machine
// settings files in a temporary folder (Linux and macOS), all removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/crypto.h"

namespace tessark::test {

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set_environment_variable(name_, value);
    }
    ~ScopedEnv() { set_environment_variable(name_, old_.value_or("")); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tk-test-")
        : path_(std::filesystem::temp_directory_path() / (prefix + crypto::random_hex(6))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline bool on_windows() { return std::string(TESSARK_PLATFORM) == "win32"; }

class SettingsSandbox : public ::testing::Test {
protected:
    SettingsSandbox()
        : user_file_("TESSARK_USER_SETTINGS", (dir_.path() / "user" / "settings.json").string()),
          machine_file_("TESSARK_SYSTEM_SETTINGS", (dir_.path() / "machine" / "settings.json").string()),
          no_bus_("DBUS_SESSION_BUS_ADDRESS", ""),
          key_path_("Software\\Morvane AG\\Tessark Test\\" + crypto::random_hex(6)) {}

    ~SettingsSandbox() override {
        try {
            remove_settings_key(key_path_, false);
        } catch (...) {
        }
        try {
            remove_settings_key(key_path_, true);
        } catch (...) {
        }
    }

    // Writes a machine value (the registry's HKLM on Windows, the machine file elsewhere).
    void set_machine(const std::string& name, const SettingValue& value) {
        WritableSystemSettings(key_path_)->set_value(name, value);
    }
    void set_user(const std::string& name, const SettingValue& value) { UserSettings(key_path_)->set_value(name, value); }

    const std::string& key_path() const { return key_path_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_{"tk-settings-"};
    ScopedEnv user_file_;
    ScopedEnv machine_file_;
    // No session bus: the Linux build keeps its protection key in the desktop's keyring when
    // one runs there, and a developer's own keyring is no part of these tests.
    ScopedEnv no_bus_;
    std::string key_path_;
};

}  // namespace tessark::test
