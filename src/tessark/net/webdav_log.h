#pragma once
// The forms of answers in log lines.
#include <string>

#include "tessark/net/client_result.h"

namespace tessark {

// The excerpt of a response text that the debug log shows: the first 80 characters, "..." when
// the text is longer, white-space runs collapsed to one blank, trimmed.
std::string log_excerpt(const std::string& text);

// The text form of a client result in log lines: status, reason and the start of the body.
std::string describe_result(const ClientResult& resp);

}  // namespace tessark
