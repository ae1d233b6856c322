#pragma once
// Program-wide strings, computed once and never changed: the program version and the
// operating-system descriptions used in the user agent, error reports, the About box and the
// native-messaging answer; and the few file primitives whose portable forms lose
// information on some platform.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessark {

// "1.2.3.4" on Windows (the executable's file version), the bundle's short version string on
// macOS, the package version elsewhere.
const std::string& version();
// "Windows 10 SP0 64bit" on Windows, "macOS 14.2" on macOS, the platform identifier ("linux")
// elsewhere.
const std::string& osinfo();
// "Windows 10.0.19045" on Windows; "macOS 14.2" on macOS; empty elsewhere.
const std::string& osinfo_version();
// "Windows" on Windows; "macOS" on macOS; empty elsewhere.
const std::string& osinfo_name();

namespace osutils {

struct OsStrings {
    std::string version;
    std::string osinfo;
    std::string osinfo_version;
    std::string osinfo_name;
};

// Platform primitive: computes the strings (called once by the accessors above).
OsStrings compute_os_strings();

// The version recorded by the build (TESSARK_VERSION_TEXT), "0.0" when empty.
std::string build_version();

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

// Platform primitive: fopen of a path with any characters (wide on Windows). Null with errno
// set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Platform primitive: modification time in seconds since the Unix epoch with the file
// system's full precision. Throws std::filesystem::filesystem_error.
double file_mtime(const std::filesystem::path& path);

}  // namespace osutils

}  // namespace tessark
