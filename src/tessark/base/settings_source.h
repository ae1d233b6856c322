#pragma once
// Where the configuration is read: a user-then-machine settings view of a key path. Both the
// network environment and the local stores read settings, through this one shared base.
#include <memory>
#include <string>

#include "tessark/base/settings.h"

namespace tessark {

class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    virtual std::unique_ptr<UserSystemSettings> settings(const std::string& key_path = SETTINGS_KEY_PATH) = 0;
};

}  // namespace tessark
