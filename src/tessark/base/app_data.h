#pragma once
// Where the program keeps its local data: the data directory ("Tessark" below the platform's
// application-data folder) and the known folders it is found from. Logging, the crash log, the
// error reports and the native-messaging host use it before any desktop adapter exists.
// Implemented per platform (app_data_posix.cpp, app_data_win32.cpp).
#include <filesystem>
#include <optional>
#include <string>

namespace tessark {

// The data directory; it exists on return.
std::filesystem::path app_data_dir();

// The path of a known folder given by its braced identifier, e.g. the documents folder
// "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"; absent when malformed or not resolvable.
std::optional<std::filesystem::path> get_known_folder_path(const std::string& folder_id);

}  // namespace tessark
