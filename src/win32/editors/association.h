#pragma once
// The executable that the shell associates with a file extension (AssocQueryStringW with
// ASSOCSTR_EXECUTABLE), with the raw result code kept for the launch results that report it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessark::win32::editors {

inline constexpr std::int32_t MISSING_ASSOCIATION = static_cast<std::int32_t>(0x80070483);  // no association
inline constexpr unsigned ASSOC_FLAGS_NONE = 0;
inline constexpr unsigned ASSOC_FLAGS_REMAPRUNDLL = 128;  // ASSOCF_REMAPRUNDLL

struct AssociationAnswer {
    std::int32_t result = 0;                      // the query's HRESULT as a signed number
    std::optional<std::filesystem::path> path;    // the executable, when the query succeeded
};

// Asks the shell for the executable of `extension` (with its dot) through a 512-character
// buffer, without a verb.
AssociationAnswer query_associated_executable(const std::string& extension, unsigned flags);

// The extension by which a document's editor is chosen: "." and the text after the last "."
// of its path, case as written ("." and the whole path when it has no dot).
std::string editor_extension(const std::filesystem::path& filename);

// True when `text` ends with `suffix` (exact comparison).
bool ends_with(const std::string& text, const std::string& suffix);

}  // namespace tessark::win32::editors
