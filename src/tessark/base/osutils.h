#pragma once
// Program-wide strings, computed once and never changed: the program version and the
// operating-system descriptions used in the user agent, error reports, the About box and the
// native-messaging answer. How macOS finds them is in macos_version.h.
#include <string>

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

}  // namespace osutils

}  // namespace tessark
