// The "metadata.json" text form is written by hand: the JSON library's compact output has
// no blanks after "," and ":", and its indented output adds line breaks, while the stored
// record must read exactly {"a": 1, "b": [1, 2]} with every non-ASCII character escaped.
#include "tessark/base/util/json.h"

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

std::string dump_metadata_text(const Json& value) {
    std::string out;
    _dump_spaced(value, out);
    return out;
}

std::string dump_compact_ascii(const Json& value) { return _scalar(value); }

}  // namespace tessark
