#pragma once
// The last-write time of a file read through an exclusive open (no sharing allowed), in seconds
// since the epoch. Platforms that offer such an open answer 0.0 when the file cannot be opened
// that way (another process holds it open, or it is missing); platforms without one answer
// absent, and the second reading of Document::is_modified is skipped there. Implemented per
// platform (exclusive_mtime_posix.cpp, exclusive_mtime_win32.cpp).
#include <filesystem>
#include <optional>

namespace tessark {

std::optional<double> exclusive_mtime(const std::filesystem::path& path);

}  // namespace tessark
