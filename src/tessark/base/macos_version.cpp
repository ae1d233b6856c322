// The macOS version strings from the bundle's and the system's property lists.
#include "tessark/base/macos_version.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "tessark/base/util/text.h"

namespace tessark::osutils {
namespace {

// XML character data with the five predefined entities and numeric character references
// decoded; anything else stays as written.
std::string _xml_text(std::string_view raw) {
    // Each name matches at most one entry, so done is set at most once for a named entity.
    static const std::pair<std::string_view, char> NAMED[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        auto amp = raw.find('&', pos);
        // With no "&" left, or an "&" never closed by ";", the loop stops and the rest is copied
        // unchanged by the append after it.
        auto semi = amp == std::string_view::npos ? amp : raw.find(';', amp);
        if (semi == std::string_view::npos) break;
        out.append(raw.substr(pos, amp - pos));
        std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        bool done = false;
        for (const auto& [entity, c] : NAMED) {
            if (name == entity) {
                out += c;
                done = true;
            }
        }
        // A numeric reference, decimal as "&#65;" or hexadecimal as "&#x41;", both giving "A"; all
        // digits must parse, and a code of 0 or above 0x10FFFF is not decoded.
        if (!done && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            std::size_t used = 0;
            unsigned long code = 0;
            try {
                code = std::stoul(digits, &used, hex ? 16 : 10);
            } catch (...) {
                used = 0;
            }
            if (!digits.empty() && used == digits.size() && code > 0 && code <= 0x10FFFF) {
                text::append_utf8(out, code);
                done = true;
            }
        }
        // Unknown or rejected references are copied with their "&" and ";", so "&foo;" stays
        // "&foo;".
        if (!done) out.append(raw.substr(amp, semi - amp + 1));
        pos = semi + 1;
    }
    out.append(raw.substr(pos));
    return out;
}

std::optional<std::string> _read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::filesystem::path> bundle_contents_dir(const std::filesystem::path& executable) {
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    // Example: /Applications/Name.app/Contents/MacOS/Name gives /Applications/Name.app/Contents;
    // any other two parent folder names give nothing.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    return contents;
}

std::optional<std::string> plist_string(std::string_view plist, std::string_view key) {
    // A walk over the tags. depth counts the open <dict> and <array> elements, so the entries
    // of the top-level dictionary are the ones at depth 1; a matching <key> there must be
    // followed by a <string> element for a result.
    if (plist.starts_with("bplist")) return std::nullopt;
    std::size_t pos = 0;
    int depth = 0;
    bool key_matched = false;
    while ((pos = plist.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = plist.substr(pos);
        if (rest.starts_with("<!--")) {
            // A comment is skipped whole, so tags written inside it are never seen; an unclosed
            // comment ends the search with no result.
            auto end = plist.find("-->", pos + 4);
            if (end == std::string_view::npos) return std::nullopt;
            pos = end + 3;
            continue;
        }
        auto close = plist.find('>', pos);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view tag = plist.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag.starts_with("?") || tag.starts_with("!")) continue;  // declaration, doctype
        const bool end_tag = tag.starts_with("/");
        const bool empty_element = tag.ends_with("/");
        if (end_tag) tag.remove_prefix(1);
        if (empty_element) tag.remove_suffix(1);
        // The element name ends at the first whitespace, so attributes do not change it.
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));

        // The outer <plist> element is none of these and is not counted, so in
        // "<plist><dict><key>ProductVersion</key><string>14.2</string></dict></plist>" the key is
        // read at depth 1 and "14.2" is returned; an empty <dict/> leaves depth unchanged.
        if (name == "dict" || name == "array") {
            if (key_matched && !end_tag) return std::nullopt;  // the key holds a collection
            if (end_tag) {
                --depth;
            } else if (!empty_element) {
                ++depth;
            }
            continue;
        }
        if (end_tag || (name != "key" && name != "string")) {
            if (key_matched && !end_tag) return std::nullopt;  // a value of another type
            continue;
        }
        std::string text;
        if (!empty_element) {
            // The text runs to the first closing tag of the same name after the opening one.
            const std::string closing = "</" + std::string(name) + ">";
            auto end = plist.find(closing, pos);
            if (end == std::string_view::npos) return std::nullopt;
            text = _xml_text(plist.substr(pos, end - pos));
            pos = end + closing.size();
        }
        // The first key or string element after the matched key decides: a string gives its text,
        // a second key gives nothing.
        if (key_matched) return name == "string" ? std::optional<std::string>(text) : std::nullopt;
        // Keys of nested dictionaries are at depth 2 or more and never match; an empty <key/> has
        // empty text.
        if (name == "key" && depth == 1 && text == key) key_matched = true;
    }
    return std::nullopt;
}

OsStrings macos_os_strings(const std::optional<std::string>& bundle_short_version, const std::string& product_version) {
    OsStrings strings;
    // An absent bundle version and an empty one both fall back to the build's version.
    strings.version = bundle_short_version && !bundle_short_version->empty() ? *bundle_short_version : build_version();
    strings.osinfo = product_version.empty() ? std::string("macOS") : "macOS " + product_version;
    strings.osinfo_version = strings.osinfo;
    strings.osinfo_name = "macOS";
    return strings;
}

OsStrings read_macos_os_strings(const std::filesystem::path& executable, const std::filesystem::path& system_version_plist) {
    std::optional<std::string> short_version;
    if (auto contents = bundle_contents_dir(executable)) {
        // No bundle, or no readable Info.plist, leaves short_version absent.
        if (auto info = _read_file(*contents / "Info.plist")) short_version = plist_string(*info, "CFBundleShortVersionString");
    }
    std::string product_version;
    // An unreadable list or a missing key gives an empty release, so osinfo is just "macOS".
    if (auto system = _read_file(system_version_plist)) product_version = plist_string(*system, "ProductVersion").value_or("");
    return macos_os_strings(short_version, product_version);
}

}  // namespace tessark::osutils
