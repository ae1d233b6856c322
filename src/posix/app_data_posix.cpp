// The data directory on Linux and macOS builds: TESSARK_DATA_DIR when set, else "Tessark"
// below the user's data folder (macOS: ~/Library/Application Support; Linux: $XDG_DATA_HOME,
// else ~/.local/share). Created with its parents on every call. Of the Windows known folders
// only the ones the program uses have a meaning here.
#include <cstdlib>
#include <filesystem>

#include "posix/settings_posix.h"
#include "tessark/base/app_data.h"
#include "tessark/base/util/guid.h"

namespace tessark {
namespace {

std::filesystem::path _data_home() {
#if defined(__APPLE__)
    return posix::home_dir() / "Library" / "Application Support";
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
    return posix::home_dir() / ".local" / "share";
#endif
}

}  // namespace

std::filesystem::path app_data_dir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("TESSARK_DATA_DIR"); env && *env) {
        dir = env;
    } else {
        dir = _data_home() / "Tessark";
    }
    std::filesystem::create_directories(dir);
    return dir;
}

std::optional<std::filesystem::path> get_known_folder_path(const std::string& folder_id) {
    auto id = GUID::from_string(folder_id);
    if (!id) return std::nullopt;
    const std::string canonical = id->to_string();
    if (canonical == "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}" ||  // roaming application data
        canonical == "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}") {  // local application data
        return _data_home();
    }
    if (canonical == "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}") return posix::home_dir() / "Documents";
    if (canonical == "{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}") return posix::home_dir() / "Desktop";
    return std::nullopt;
}

}  // namespace tessark
