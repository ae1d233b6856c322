#pragma once
// The program's and the system's versions on macOS: read from the application bundle's
// Info.plist and the system's version list. Plain text work, tested on every platform.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessark/base/osutils.h"

namespace tessark::osutils {

// macOS. The system's own record of its release ("ProductVersion").
inline constexpr const char* MACOS_SYSTEM_VERSION_PLIST = "/System/Library/CoreServices/SystemVersion.plist";

// The "Contents" folder of the application bundle that holds an executable at
// <bundle>/Contents/MacOS/<name>; absent for an executable outside a bundle.
std::optional<std::filesystem::path> bundle_contents_dir(const std::filesystem::path& executable);

// The text of the <string> that follows <key>key</key> in the top-level dictionary of an XML
// property list, entities decoded; absent when there is none (also for a binary list).
std::optional<std::string> plist_string(std::string_view plist, std::string_view key);

// The macOS strings: version the bundle's "CFBundleShortVersionString" (the recorded package
// version, as elsewhere, when the program runs outside a bundle or the bundle names none);
// osinfo and osinfo_version "macOS 14.2" with the product release ("macOS" alone when the
// release is unknown); osinfo_name "macOS".
OsStrings macos_os_strings(const std::optional<std::string>& bundle_short_version, const std::string& product_version);

// The macOS strings read from the bundle's Info.plist beside the executable and from the
// system version list (MACOS_SYSTEM_VERSION_PLIST); unreadable files count as absent values.
OsStrings read_macos_os_strings(const std::filesystem::path& executable, const std::filesystem::path& system_version_plist);

}  // namespace tessark::osutils
