#pragma once
// The local places of the documents: the folders of the two stores, the operating system's
// trash, and the settings.
#include <filesystem>

#include "tessark/base/settings_source.h"

namespace tessark {

class LocalStores : public virtual SettingsSource {
public:
    virtual std::filesystem::path documents_store_path() = 0;
    virtual std::filesystem::path readonly_documents_store_path() = 0;
    // True when the file went to the trash.
    virtual bool move_to_trash(const std::filesystem::path& path) = 0;
};

}  // namespace tessark
