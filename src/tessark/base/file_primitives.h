#pragma once
// The few file primitives whose portable forms lose information on some platform; one
// implementation per platform (file_primitives_posix.cpp, file_primitives_win32.cpp).
#include <cstdio>
#include <filesystem>

namespace tessark::osutils {

// Platform primitive: fopen of a path with any characters (wide on Windows). Null with errno
// set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Platform primitive: modification time in seconds since the Unix epoch with the file
// system's full precision. Throws std::filesystem::filesystem_error.
double file_mtime(const std::filesystem::path& path);

}  // namespace tessark::osutils
