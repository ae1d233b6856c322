#pragma once
// Locations of the Linux/macOS stand-in for the registry: a user file and a machine file.
#include <filesystem>

namespace tessark::posix {

// TESSARK_USER_SETTINGS, else $XDG_CONFIG_HOME/tessark/settings.json, else
// ~/.config/tessark/settings.json.
std::filesystem::path user_settings_path();
// TESSARK_SYSTEM_SETTINGS, else /etc/tessark/settings.json.
std::filesystem::path system_settings_path();
// The per-user protection key: "key" beside the user settings file.
std::filesystem::path protection_key_path();
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();

}  // namespace tessark::posix
