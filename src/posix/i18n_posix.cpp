// Linux builds have no user-interface language of their own to follow: English unless
// TESSARK_LANGUAGE says otherwise.
#include "tessark/i18n.h"

namespace tessark::i18n {

std::string system_language() { return "en"; }

}  // namespace tessark::i18n
