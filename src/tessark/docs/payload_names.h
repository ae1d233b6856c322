#pragma once
// Local file names made from server data: the forbidden characters, the extension rule, the
// two fixed extension tables and the reduction of any server-supplied name to one safe name
// inside its working folder.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessark {

// Characters that never appear in a local base name; each is replaced by "_".
inline constexpr std::string_view INVALID_FILENAME_CHARS = "\\/:*?\"<>|";

// Zope object types and their extensions.
extern const std::map<std::string, std::string> META_TYPE_EXTENSIONS;
// Extensions that win over the MIME registry's preferred one for these two types.
extern const std::map<std::string, std::string> CONTENT_TYPE_EXTENSIONS;

// Longest local base name in bytes (UTF-8). Leaves room for the ".tkdelete" marker beside the
// file within the 255-unit limit of one path component.
inline constexpr std::size_t MAX_BASENAME_BYTES = 240;

namespace names {

// The last component of a name, split at "/" and, where the platform uses it, at "\".
std::string final_component(const std::string& name);

// The extension of the name's final component: the text from its last "." when a character
// other than "." precedes that dot within the component; absent otherwise.
std::optional<std::string> extension(const std::string& name);

// The name split before its extension: {stem, extension or ""}.
std::pair<std::string, std::string> split_extension(const std::string& name);

// Each character of INVALID_FILENAME_CHARS replaced by "_".
std::string replace_invalid_chars(std::string name);

// A name that stays inside its folder on every platform: control characters replaced by "_",
// trailing dots and blanks removed (Windows drops them silently), reserved device names (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, with or without extension) and the name of
// the working folder's record ("metadata.json", any case) prefixed with "_", an empty name,
// "." and ".." replaced, and the whole cut to MAX_BASENAME_BYTES at a character boundary with
// its extension kept. Expects INVALID_FILENAME_CHARS already replaced.
std::string make_safe(std::string name);

// Unicode normalisation of file names: NFD on macOS, NFC elsewhere.
std::string normalize(const std::string& name);

// replace_invalid_chars, normalize and make_safe of the final component: the rule for every
// server-supplied file name that becomes a local path.
std::string safe_basename(const std::string& name);

}  // namespace names
}  // namespace tessark
