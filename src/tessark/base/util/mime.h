#pragma once
// The MIME registry: which file extensions belong to a MIME type, which of them is preferred,
// and which type an extension stands for. A built-in table of the types documents on the
// server commonly have, so the answers are the same on every machine.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessark::mime {

class MimeRegistry {
public:
    // Registers ext (with its dot, case kept) for type (compared without regard to case).
    // The first extension registered for a type is its preferred one, unless preferred is set.
    // An extension maps to the type it was registered with last.
    void add_type(std::string_view type, std::string_view ext, bool preferred = false);

    // Every extension of the type, preferred first; empty for an unknown type.
    std::vector<std::string> guess_all_extensions(std::string_view type) const;
    // The preferred extension of the type, absent for an unknown type.
    std::optional<std::string> guess_extension(std::string_view type) const;
    // The type of a file name or path by its extension: the extension exactly as written,
    // then in lower case. Absent when the name has no extension or the extension is unknown.
    std::optional<std::string> guess_type(std::string_view filename) const;

private:
    std::map<std::string, std::vector<std::string>> extensions_;  // lower-case type -> extensions
    std::map<std::string, std::string> types_;                     // extension -> type
};

// The program's registry, filled once from the built-in table. "text/plain" prefers ".txt"
// and "text/html" prefers ".html".
const MimeRegistry& registry();

// Shorthands on registry().
std::vector<std::string> guess_all_extensions(std::string_view type);
std::optional<std::string> guess_extension(std::string_view type);
std::optional<std::string> guess_type(std::string_view filename);

}  // namespace tessark::mime
