/*
 * Decides from the command line alone whether a browser started the process. An argument counts if
 * it contains the add-on id, the host name followed by ".json", or the Chromium extension scheme,
 * each compared without regard to case. The three tests share one gate, all_plausible(). Because
 * of it, an empty or one-character host name or id never matches, since an empty needle is found
 * in every string.
 */
#include "nmh/nmh_argument_parser.h"

#include <algorithm>

#include "tessark/base/util/text.h"

namespace tessark::nmh {

namespace {

constexpr std::string_view CHROMIUM_ORIGIN_SCHEME = "chrome-extension://";

// Characters, not bytes: a single non-ASCII character is still one character.
std::size_t _characters(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
    // as one character and passes no length test by itself.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool _contains_ignoring_case(std::string_view haystack, std::string_view needle) {
    // Both sides go through text::lower, so a difference in case on either side is ignored.
    return text::lower(haystack).find(text::lower(needle)) != std::string::npos;
}

}  // namespace

NMHArgumentParser::NMHArgumentParser(std::string host_name, std::string gecko_ext_id)
    : host_name_(std::move(host_name)), gecko_ext_id_(std::move(gecko_ext_id)) {}

bool NMHArgumentParser::all_plausible(const std::vector<std::string_view>& values) {
    return std::all_of(values.begin(), values.end(), [](std::string_view v) { return _characters(v) > 1; });
}

bool NMHArgumentParser::contains_gecko_ext_id(std::string_view argument) const {
    if (!all_plausible({gecko_ext_id_, argument})) return false;
    return _contains_ignoring_case(argument, gecko_ext_id_);
}

bool NMHArgumentParser::contains_nmh_name(std::string_view argument) const {
    if (!all_plausible({host_name_, argument})) return false;
    return _contains_ignoring_case(argument, host_name_ + ".json");
}

bool NMHArgumentParser::is_a_chromium_extension_origin(std::string_view argument) const {
    if (!all_plausible({CHROMIUM_ORIGIN_SCHEME, argument})) return false;
    return _contains_ignoring_case(argument, CHROMIUM_ORIGIN_SCHEME);
}

bool NMHArgumentParser::is_nmh_invocation(const std::vector<std::string>& arguments) const {
    // The first entry is the program itself.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (contains_gecko_ext_id(a) || contains_nmh_name(a) || is_a_chromium_extension_origin(a)) return true;
    }
    return false;
}

}  // namespace tessark::nmh
