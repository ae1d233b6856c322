// WebDAVClient: the debug lines written for a request that failed in transport or got an answer
// other than 2xx. Credential headers are masked; the response text is cut to an excerpt.
#include <cctype>

#include "tessark/http/pac.h"
#include "tessark/http/text_decoding.h"
#include "tessark/log.h"
#include "tessark/util/masking.h"
#include "tessark/webdav.h"

namespace tessark {

namespace {

// The headers pass through masking::mask_headers before formatting, so only masked values reach
// the text; an empty map gives "{}", and two headers give "{'A': 'x', 'B': 'y'}".
std::string render_headers(const HeaderMap& headers) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : masking::mask_headers(headers)) {
        if (!first) out += ", ";
        first = false;
        out += "'" + name + "': '" + value + "'";
    }
    return out + "}";
}

// Tests a fixed set of six ASCII whitespace bytes without consulting the locale, so no byte of a
// multi-byte UTF-8 character (all at or above 0x80) is taken for a space.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string log_excerpt(const std::string& text) {
    // The first 80 characters (not bytes) of the UTF-8 text.
    std::size_t end = 0;
    std::size_t characters = 0;
    while (end < text.size() && characters < 80) {
        auto c = static_cast<unsigned char>(text[end]);
        // The lead byte gives the step: 110xxxxx steps 2, 1110xxxx steps 3 and 11110xxx steps 4;
        // ASCII and any other byte, such as a stray continuation byte, step 1 and still count as
        // one character.
        end += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        ++characters;
    }
    // A lead byte near the end can step past the text, and the clamp keeps substr in range.
    end = std::min(end, text.size());
    std::string cut = text.substr(0, end);
    if (end < text.size()) cut += "...";
    std::string out;
    bool pending_space = false;
    // Runs of whitespace become one space, and leading or trailing whitespace is dropped because a
    // pending space is written only before a following non-space: "  a\n\n b " gives "a b".
    for (unsigned char c : cut) {
        if (is_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += static_cast<char>(c);
    }
    return out;
}

void WebDAVClient::log_request_response(const SentRequest* request, const Response* response) const {
    auto& log = logger();
    // Returning here keeps masking, header rendering and body decoding off the path while debug
    // output is off.
    if (!log.is_enabled_for(log::Level::DEBUG)) return;
    if (request) {
        log.debug("Request with non-20x status. Method=%s, URL=%s, headers=%s", request->method,
                  masking::mask_url(request->url), render_headers(request->headers));
        if (pac_) log.debug("PAC proxy choice for %s: %s", masking::mask_url(request->url), pac_->describe(request->url));
    }
    if (response) {
        std::string text = http::decode_text(response->body, response->header("Content-Type"));
        log.debug("Response: status=%d, reason=%s, text=%s, headers=%s", response->status, response->reason,
                  log_excerpt(text), render_headers(response->headers));
    }
}

}  // namespace tessark
