#pragma once
// The status line and header lines of an answer, read one line at a time as the transport
// hands them over. An interim answer (1xx) and each answer of a redirect or an authentication
// round start afresh with their own status line, so the head always describes the last answer.
#include <string>
#include <string_view>

#include "tessark/net/client_result.h"

namespace tessark::http {

struct ResponseHead {
    int status = 0;             // 0 until a status line with a number came
    std::string reason;
    HeaderMap headers;          // the first of repeated headers wins; folded lines are joined
    std::string last_header;    // the header that a folded continuation line belongs to
    bool headers_done = false;  // the empty line after a final (not 1xx) status came
};

// One line of the head, with or without its line end.
void read_head_line(ResponseHead& head, std::string_view line);

}  // namespace tessark::http
