// WebDAVClient: the debug lines written for a request that failed in transport or got an answer
// other than 2xx. Credential headers and the query values of URLs (request URLs and redirect
// targets in "Location") are masked; the response text is cut to an excerpt.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "tessark/net/http/pac.h"
#include "tessark/net/http/text_decoding.h"
#include "tessark/base/log.h"
#include "tessark/net/masking.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace {

std::string render_headers(const HeaderMap& headers) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : masking::mask_url_headers(masking::mask_headers(headers))) {
        if (!first) out += ", ";
        first = false;
        out += "'" + name + "': '" + value + "'";
    }
    return out + "}";
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

// White space as the log excerpt collapses it: the ASCII blanks and line breaks, the other
// separators below 0x20 that count as space, and the Unicode spaces and line separators.
bool is_space(const std::string& text, std::size_t at, std::size_t length) {
    auto c = static_cast<unsigned char>(text[at]);
    if (length == 1) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    std::uint32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string log_excerpt(const std::string& text) {
    // The first 80 characters (not bytes) of the UTF-8 text.
    std::size_t end = 0;
    std::size_t characters = 0;
    while (end < text.size() && characters < 80) {
        end += sequence_length(static_cast<unsigned char>(text[end]));
        ++characters;
    }
    end = std::min(end, text.size());
    std::string cut = text.substr(0, end);
    if (end < text.size()) cut += "...";
    // Every run of white space becomes one blank; none at either end.
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < cut.size();) {
        std::size_t length = std::min(sequence_length(static_cast<unsigned char>(cut[i])), cut.size() - i);
        if (is_space(cut, i, length)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(cut, i, length);
        }
        i += length;
    }
    return out;
}

void WebDAVClient::log_request_response(const SentRequest* request, const Response* response) const {
    auto& log = logger();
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

std::string describe_result(const ClientResult& resp) {
    std::string body = resp.text ? log_excerpt(*resp.text) : "None";
    return "<status=" + (resp.status ? std::to_string(*resp.status) : std::string("None")) + ", reason=" +
           resp.reason + ", text=" + body + ">";
}

}  // namespace tessark
