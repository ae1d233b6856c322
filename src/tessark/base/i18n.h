#pragma once
// Translations: English source texts looked up in the gettext catalogue of the chosen language
// ("de", "en", "fr"); placeholders in braces are filled after translation.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessark {

// The text in the chosen language, or the English text when the catalogue has none.
std::string _(std::string_view english);

// Replaces each "{name}" with its value; unknown placeholders stay as they are.
std::string fill(std::string_view text, const std::map<std::string, std::string>& values);

// Marks an English text for the catalogues without looking it up: for texts kept in constants
// and passed through _ where they are shown. The build collects every text given to _ and N_.
constexpr const char* N_(const char* english) { return english; }

namespace i18n {
// The chosen language ("TESSARK_LANGUAGE", else the system's UI language, else "en").
std::string language();
// Where the catalogues are looked for: TESSARK_LOCALES_DIR when set; else "locales" in the
// resources folder of the application bundle when the executable lies in one (macOS); else
// "tessark/locales" beside the executable.
std::filesystem::path locales_dir();
// The same rule for a given executable, without the environment.
std::filesystem::path locales_dir_for(const std::filesystem::path& executable);
// For tests: load a specific language (from locales_dir()) now, replacing the current one.
void load(const std::string& language);

// The language the rules give now, without loading it: "TESSARK_LANGUAGE" when set and
// non-empty (taken as it is), else system_language().
std::string choose_language();
// The operating system's choice: on Windows the user's UI language reduced by
// language_from_locale_name; "en" on every other system.
std::string system_language();
// "de", "en" or "fr" from the first two letters of a locale name ("de-CH" -> "de"); any other
// language, and an empty name, give "en".
std::string language_from_locale_name(std::string_view locale_name);
// macOS: the first of the user's preferred languages (in order of preference, such as
// "de-CH" or "fr") whose first two letters are "de", "en" or "fr"; "en" when none is.
std::string language_from_preferred_languages(const std::vector<std::string>& preferred);
}  // namespace i18n

}  // namespace tessark
