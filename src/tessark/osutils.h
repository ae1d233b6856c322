#pragma once
// Program-wide strings, computed once and never changed: the program version and the
// operating-system descriptions used in the user agent, error reports, the About box and the
// native-messaging answer; and the few file primitives whose portable forms lose
// information on some platform.
#include <cstdio>
#include <filesystem>
#include <string>

namespace tessark {

// "1.2.3.4" on Windows (the executable's file version), the package version elsewhere.
const std::string& version();
// "Windows 10 SP0 64bit" on Windows, the platform identifier ("linux") elsewhere.
const std::string& osinfo();
// "Windows 10.0.19045" on Windows; empty elsewhere.
const std::string& osinfo_version();
// "Windows" on Windows; empty elsewhere.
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

// Platform primitive: fopen of a path with any characters (wide on Windows). Null with errno
// set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Platform primitive: modification time in seconds since the Unix epoch with the file
// system's full precision. Throws std::filesystem::filesystem_error.
double file_mtime(const std::filesystem::path& path);

}  // namespace osutils

}  // namespace tessark
