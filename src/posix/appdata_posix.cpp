// The data directory on Linux and macOS builds: TESSARK_DATA_DIR when set, else "Tessark"
// below $XDG_DATA_HOME, else below ~/.local/share. Created with its parents on every call.
#include <cstdlib>
#include <filesystem>

#include "posix/settings_posix.h"
#include "tessark/os_adapter.h"

namespace tessark {

std::filesystem::path app_data_dir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("TESSARK_DATA_DIR"); env && *env) {
        dir = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        dir = std::filesystem::path(xdg) / "Tessark";
    } else {
        dir = posix::home_dir() / ".local" / "share" / "Tessark";
    }
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tessark
