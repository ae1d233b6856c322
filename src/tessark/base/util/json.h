#pragma once
// JSON values. Objects keep their insertion order, which the "metadata.json" text form and the
// native-messaging answers rely on.
#include <string>

#include <nlohmann/json.hpp>

namespace tessark {

using Json = nlohmann::ordered_json;
// The metadata record of a document: text keys, JSON values, insertion-ordered.
using Metadata = nlohmann::ordered_json;

// The exact "metadata.json" text form: separators ", " and ": ", everything non-ASCII as \u
// escapes (surrogate pairs above the BMP), no indentation, pure ASCII output.
std::string dump_metadata_text(const Json& value);

// Compact form with separators "," and ":", non-ASCII as \u escapes (native messaging).
std::string dump_compact_ascii(const Json& value);

}  // namespace tessark
