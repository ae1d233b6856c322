#pragma once
// The "metadata.json" file of a working folder, which keeps a document in work across restarts,
// and the marker of a working folder whose removal is pending.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessark/base/util/json.h"

namespace tessark {

class Sleeper;

inline constexpr const char* METADATA_FILENAME = "metadata.json";
inline constexpr const char* PENDING_DELETION_SUFFIX = ".tkdelete";

// The "metadata.json" file. The credential entries ("jwt", "auth", "cookie") are written
// protected with the per-user data protection; loading accepts protected and plain entries.
namespace metadata_file {
// Entries whose values are stored protected.
extern const std::vector<std::string> CREDENTIAL_KEYS;
// The metadata with its credential entries protected / turned back into plain values. A
// protected entry that cannot be read back (another user or machine) becomes null.
Metadata protect(const Metadata& metadata);
Metadata unprotect(const Metadata& metadata);
// The exact file text of the metadata (credentials protected).
std::string text(const Metadata& metadata);
// Replaces the file at `path` with the metadata as one step: the text goes to a temporary file
// in the same folder, is flushed to the disk and renamed over the old file, so a crash leaves
// the old or the new file, never a partial one. Retried on operating-system errors.
void write(const std::filesystem::path& path, const Metadata& metadata, Sleeper& sleeper);
// The parsed and unprotected metadata; absent when the file does not parse or holds null.
// Operating-system errors (after the retries) reach the caller as std::filesystem_error.
std::optional<Metadata> read(const std::filesystem::path& path, Sleeper& sleeper);
// The same for the file's text.
std::optional<Metadata> parse(std::string_view content);
}  // namespace metadata_file

// Creates one folder with owner-only permissions when it is missing (parents must exist).
void create_private_directory(const std::filesystem::path& path);


// Creates one folder with owner-only permissions when it is missing (parents must exist).
void create_private_directory(const std::filesystem::path& path);

}  // namespace tessark
