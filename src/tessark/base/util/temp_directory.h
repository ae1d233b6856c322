#pragma once
// Private temporary folders: the copies of an e-mail's attachments, a template tool's files and
// the rest of an upload kept after a lost connection each get one.
#include <filesystem>

namespace tessark {

// A new, uniquely named folder with owner-only permissions in the system's temporary folder.
// Raises std::filesystem::filesystem_error when none can be made.
std::filesystem::path make_temp_directory();

}  // namespace tessark
