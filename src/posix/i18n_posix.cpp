// Linux builds have no user-interface language of their own to follow: English unless
// TESSARK_LANGUAGE says otherwise. macOS reads the user's preferred languages through its
// application frameworks, which only the macOS shell reaches; until it hands them over
// (language_from_preferred_languages picks the language from them), the answer is English too.
#include "tessark/i18n.h"

namespace tessark::i18n {

std::string system_language() { return "en"; }

}  // namespace tessark::i18n
