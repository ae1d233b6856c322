// Unicode normalisation on Linux and macOS: utf8proc.
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "tessark/base/util/unicode.h"

namespace tessark::unicode::detail {

std::string normalize_valid(std::string_view utf8, bool compose) {
    utf8proc_uint8_t* result = nullptr;
    auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | (compose ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE));
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                                           static_cast<utf8proc_ssize_t>(utf8.size()), &result, options);
    if (length < 0) return std::string(utf8);  // utf8proc refused it: keep the text as it is
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
    return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
}

}  // namespace tessark::unicode::detail
