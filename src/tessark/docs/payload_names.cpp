#include "tessark/docs/payload_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "tessark/base/util/unicode.h"

namespace tessark {

const std::map<std::string, std::string> META_TYPE_EXTENSIONS = {
    {"DTML Document", ".dtml"}, {"DTML Method", ".dtml"}, {"Script (Python)", ".py"},
    {"Page Template", ".pt"},   {"Z SQL Method", ".sql"},
};

const std::map<std::string, std::string> CONTENT_TYPE_EXTENSIONS = {
    {"text/plain", ".txt"},
    {"text/html", ".html"},
};

namespace names {

namespace {

constexpr bool BACKSLASH_SEPARATES = std::filesystem::path::preferred_separator == '\\';
constexpr bool NORMALIZE_NFD = std::string_view(TESSARK_PLATFORM) == "darwin";

bool is_separator(char c) { return c == '/' || (BACKSLASH_SEPARATES && c == '\\'); }

// Byte length of the longest prefix of `text` not longer than `limit` that ends on a UTF-8
// character boundary.
std::size_t utf8_prefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

bool is_reserved_device_name(const std::string& name) {
    // The device part is what precedes the first dot, blanks before it ignored ("CON .txt").
    std::string device = name.substr(0, name.find('.'));
    while (!device.empty() && device.back() == ' ') device.pop_back();
    std::string upper;
    for (char c : device) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::array<const char*, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* p : plain)
        if (upper == p) return true;
    if (upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '0' &&
        upper[3] <= '9')
        return true;
    // Superscript digits count as well ("COM¹"): U+00B9, U+00B2, U+00B3.
    if (upper.size() == 5 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
        static_cast<unsigned char>(upper[3]) == 0xC2) {
        unsigned char d = static_cast<unsigned char>(upper[4]);
        if (d == 0xB9 || d == 0xB2 || d == 0xB3) return true;
    }
    return false;
}

// The working folder's own record: a document of that name would be overwritten by it (any
// case, since Windows file names ignore case).
bool is_record_name(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "metadata.json";
}

}  // namespace

std::string final_component(const std::string& name) {
    auto it = std::find_if(name.rbegin(), name.rend(), is_separator);
    return std::string(it.base(), name.end());
}

std::optional<std::string> extension(const std::string& name) {
    std::string component = final_component(name);
    auto dot = component.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    bool other_before = std::any_of(component.begin(), component.begin() + static_cast<long>(dot),
                                    [](char c) { return c != '.'; });
    if (!other_before) return std::nullopt;
    return component.substr(dot);
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
    auto ext = extension(name);
    if (!ext) return {name, ""};
    return {name.substr(0, name.size() - ext->size()), *ext};
}

std::string replace_invalid_chars(std::string name) {
    for (char& c : name)
        if (INVALID_FILENAME_CHARS.find(c) != std::string_view::npos) c = '_';
    return name;
}

namespace {

void drop_trailing_dots_and_blanks(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) name = "_";
}

// The name cut to MAX_BASENAME_BYTES at a character boundary, its extension kept.
void cut_to_limit(std::string& name) {
    if (name.size() <= MAX_BASENAME_BYTES) return;
    auto [stem, ext] = split_extension(name);
    if (ext.size() > 32) {  // not an extension worth keeping
        stem = name;
        ext.clear();
    }
    stem.resize(utf8_prefix(stem, MAX_BASENAME_BYTES - ext.size()));
    name = stem + ext;
    drop_trailing_dots_and_blanks(name);
}

}  // namespace

std::string make_safe(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || is_separator(c)) c = '_';
    drop_trailing_dots_and_blanks(name);
    // The cut comes first: it may leave blanks at the end that hid a reserved name or the
    // record's name ("metadata.json" followed by hundreds of blanks and a letter).
    cut_to_limit(name);
    if (is_reserved_device_name(name) || is_record_name(name)) {
        name = "_" + name;
        cut_to_limit(name);
    }
    return name;
}

std::string normalize(const std::string& name) {
    return NORMALIZE_NFD ? unicode::nfd(name) : unicode::nfc(name);
}

std::string safe_basename(const std::string& name) {
    return make_safe(normalize(replace_invalid_chars(final_component(name))));
}

}  // namespace names
}  // namespace tessark
