// The "metadata.json" text form is written by hand: the JSON library's compact output has
// no blanks after "," and ":", and its indented output adds line breaks, while the stored
// record must read exactly {"a": 1, "b": [1, 2]} with every non-ASCII character escaped.
// The nesting bound of parse_json is a scan of its own ahead of the library's parser, so that a
// text nested thousands deep is refused before a single value of it is built.
#include "tessark/base/util/json.h"
#include "tessark/base/util/json_reader.h"

#include <algorithm>

namespace tessark {
namespace {

constexpr auto REPLACE = Json::error_handler_t::replace;

// Scalars in their ASCII-only JSON form (strings escaped as \u00e4, surrogate pairs above
// the BMP; bytes that are not UTF-8 become U+FFFD instead of failing the whole record).
std::string _scalar(const Json& value) { return value.dump(-1, ' ', /*ensure_ascii=*/true, REPLACE); }

void _dump_spaced(const Json& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += _scalar(Json(key));
            out += ": ";
            _dump_spaced(item, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            _dump_spaced(item, out);
        }
        out += ']';
    } else {
        out += _scalar(value);
    }
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return limit + 1;
            deepest = std::max(deepest, depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Json parse_json(std::string_view text, std::size_t max_depth) {
    if (json_nesting_depth(text, max_depth) > max_depth) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string dump_metadata_text(const Json& value) {
    std::string out;
    _dump_spaced(value, out);
    return out;
}

std::string dump_compact_ascii(const Json& value) { return _scalar(value); }

}  // namespace tessark
