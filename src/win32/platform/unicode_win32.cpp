// Unicode normalisation on Windows: NormalizeString of the system.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "tessark/base/util/unicode.h"

namespace tessark::unicode::detail {

std::string normalize_valid(std::string_view utf8, bool compose) {
    std::wstring source = widen(utf8);
    NORM_FORM form = compose ? NormalizationC : NormalizationD;
    int size = NormalizeString(form, source.data(), static_cast<int>(source.size()), nullptr, 0);
    // The first answer is an estimate; grow the buffer while the system asks for more.
    for (int round = 0; size > 0 && round < 10; ++round) {
        std::wstring target(static_cast<std::size_t>(size), L'\0');
        int written = NormalizeString(form, source.data(), static_cast<int>(source.size()), target.data(), size);
        if (written > 0) {
            target.resize(static_cast<std::size_t>(written));
            return narrow(target);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        size = -written;
        if (size <= 0) size = static_cast<int>(target.size()) * 2;
    }
    return std::string(utf8);  // the system refused it: keep the text as it is
}

}  // namespace tessark::unicode::detail
