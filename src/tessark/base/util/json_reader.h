#pragma once
// Reading JSON from outside (server answers, tokens, the browser's messages, files on disk):
// nesting deeper than MAX_JSON_DEPTH is refused before anything is built, so no deep value
// reaches the recursive writers of util/json.h or the library's own.
#include <cstddef>
#include <string_view>

#include "tessark/base/util/json.h"

namespace tessark {

// The deepest nesting of arrays and objects that parse_json accepts ([[1]] is 2 deep).
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// The depth of the deepest nesting of arrays and objects in a JSON text, brackets inside strings
// not counted; the scan stops and answers limit + 1 as soon as the text goes deeper than limit.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// The text parsed as JSON without exceptions: a text that is not JSON, or whose nesting is deeper
// than max_depth, gives a discarded value (is_discarded()).
Json parse_json(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace tessark
