// The language of the user's Windows interface: "de", "en" or "fr" from the locale name of
// GetUserDefaultUILanguage; a language without a locale name counts as English.
#include <windows.h>

#include "tessark/base/i18n.h"
#include "tessark/base/util/unicode.h"

namespace tessark::i18n {

std::string system_language() {
    const LANGID language = GetUserDefaultUILanguage();
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    int length = LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0);
    if (length <= 0) return "en";
    return language_from_locale_name(unicode::narrow(name));
}

}  // namespace tessark::i18n
