// The system's language choice on macOS: the first of the user's preferred languages that is
// "de", "en" or "fr" by its first two letters, else English. The preferred languages come
// from CoreFoundation, the same list the application frameworks answer.
#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <vector>

#include "tessark/base/i18n.h"

namespace tessark::i18n {

namespace {

std::string _text(CFStringRef string) {
    if (!string) return {};
    const CFIndex length = CFStringGetLength(string);
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(string, out.data(), capacity, kCFStringEncodingUTF8)) return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace

std::string system_language() {
    std::vector<std::string> preferred;
    if (CFArrayRef languages = CFLocaleCopyPreferredLanguages()) {
        for (CFIndex i = 0; i < CFArrayGetCount(languages); ++i) {
            auto item = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, i));
            if (item && CFGetTypeID(item) == CFStringGetTypeID()) preferred.push_back(_text(item));
        }
        CFRelease(languages);
    }
    return language_from_preferred_languages(preferred);
}

}  // namespace tessark::i18n
