#pragma once
// Hostile answers that a fault of the admin interface can put in place of an operation's own
// answer, to test how the client bounds what it reads and what it logs:
//   "oversized_json"   a well-formed JSON list of one payload, padded past 16 MiB;
//   "deep_json"        a JSON list of one payload whose "nested" entry holds arrays nested
//                      10,000 deep (the payload's other keys are valid);
//   "signed_redirect"  302 to the same address with a signed query appended (expiry,
//                      credential and the fault's "signature", or a random one), as storage
//                      services sign download links.
#include <cstddef>
#include <string>

#include "http.h"

namespace tessark::devserver {

struct Fault;

inline constexpr std::size_t OVERSIZED_JSON_BYTES = 17 * 1024 * 1024;
inline constexpr std::size_t DEEP_JSON_LEVELS = 10000;

// True for the names above.
bool is_hostile_answer(const std::string& name);

// The answer of the fault's kind to the request; `base` is scheme://host:port as the client
// addressed the server.
Response hostile_answer(const Fault& fault, const Request& req, const std::string& base);

}  // namespace tessark::devserver
