#pragma once
// A reader for compiled GNU gettext catalogues (".mo"), either byte order. Hand-written: the
// format is a small table of offsets, and the program needs only plain lookups of singular
// messages without the process-wide locale machinery of libintl.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessark::i18n {

class Catalogue {
public:
    // Absent when the bytes are not a well-formed catalogue (bad magic, unknown major
    // revision, a table or string outside the data).
    static std::optional<Catalogue> parse(std::string_view bytes);
    // Absent when the file cannot be read or is not a catalogue.
    static std::optional<Catalogue> load(const std::filesystem::path& path);

    // The translation of a message; absent when the catalogue has none or an empty one.
    // Plural entries answer their first form.
    std::optional<std::string> lookup(std::string_view message) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace tessark::i18n
