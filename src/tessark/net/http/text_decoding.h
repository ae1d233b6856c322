#pragma once
// The text of a response body: decoded with the charset its Content-Type declares, ISO-8859-1
// for text types without one, UTF-8 for JSON; without a declaration UTF-8 when the bytes are
// valid UTF-8, else ISO-8859-1. Bytes that do not decode become U+FFFD.
#include <optional>
#include <string>

namespace tessark::http {

// The charset parameter of a Content-Type value (quotes removed), or the default above;
// absent when nothing is declared and no default applies.
std::optional<std::string> charset_of(const std::optional<std::string>& content_type);

// The body as UTF-8 text.
std::string decode_text(const std::string& body, const std::optional<std::string>& content_type);

}  // namespace tessark::http
