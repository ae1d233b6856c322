#pragma once
// The forms of a path that the editor monitors compare: the device form in which Windows
// reports the files a process holds open (\Device\HarddiskVolume3\Users\..., or
// \Device\Mup\server\share\... for network files), the universal (UNC) form of a file on a
// mapped network drive, and the long and short (8.3) forms of an executable's path.
#include <filesystem>
#include <optional>
#include <string>

namespace tessark::win32::editors {

// The UNC path of a document: a path that starts with "\\" is its own; a path on a mapped
// network drive gets the share's (WNetGetUniversalNameW); a local path has none.
std::optional<std::string> unc_path_of(const std::filesystem::path& path);

// The device form of a document path: "\Device\Mup" + the UNC path without its first
// backslash for a network document; otherwise the path's mount point (C:) replaced by the
// device behind the volume mounted there (\Device\HarddiskVolume3). Absent when a query fails
// or the volume name is not of the form \\?\Volume{...}\.
std::optional<std::string> device_path_of(const std::filesystem::path& path, const std::optional<std::string>& unc_path);

// The device form of a local path alone (no network lookup); the steps of device_path_of.
std::optional<std::string> local_device_path_of(const std::filesystem::path& path);

// GetLongPathNameW's form; the path unchanged when it fails.
std::filesystem::path long_path_of(const std::filesystem::path& path);
// GetShortPathNameW's form; an empty path when it fails.
std::filesystem::path short_path_of(const std::filesystem::path& path);

// The folder part of a device path (the text before its last backslash).
std::string device_dirname(const std::string& device_path);

}  // namespace tessark::win32::editors
