#pragma once
// Replacing a small file as one step, so a crash leaves the old or the new file, never a part:
// the bytes go to a temporary file beside the target, are flushed to the disk and the file is
// renamed over the target. Implemented per platform (durable_write_posix.cpp,
// durable_write_win32.cpp).
#include <filesystem>
#include <string>

namespace tessark {

void replace_file_durably(const std::filesystem::path& target, const std::string& bytes);

}  // namespace tessark
