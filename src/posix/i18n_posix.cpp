// Linux builds have no user-interface language of their own to follow: English unless
// TESSARK_LANGUAGE says otherwise. macOS builds take the user's preferred languages instead
// (src/darwin/platform/i18n_darwin.cpp).
#include "tessark/base/i18n.h"

namespace tessark::i18n {

std::string system_language() { return "en"; }

}  // namespace tessark::i18n
