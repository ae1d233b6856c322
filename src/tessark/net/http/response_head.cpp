// Reading the head of an answer line by line (see response_head.h).
#include "tessark/net/http/response_head.h"

#include <algorithm>
#include <exception>

#include "tessark/base/util/text.h"

namespace tessark::http {

using text::trim;

namespace {

// A header name is one token: no blank, no control character. A line with anything else
// before its colon is no header (a bare carriage return in it would otherwise smuggle a
// second line into one).
bool is_field_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F;
    });
}

// A header value trimmed, each carriage return or NUL inside it replaced by a blank: values
// such as "Upload-Offset" go back to the server in the next request's headers.
std::string field_value(std::string_view raw) {
    std::string value = trim(raw);
    for (char& c : value)
        if (c == '\r' || c == '\0') c = ' ';
    return value;
}

}  // namespace

void read_head_line(ResponseHead& head, std::string_view raw) {
    std::string line(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        head.headers.clear();
        head.headers_done = false;
        head.last_header.clear();
        auto sp = line.find(' ');
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        auto sp2 = rest.find(' ');
        try {
            head.status = std::stoi(rest.substr(0, sp2));
        } catch (const std::exception&) {
            head.status = 0;
        }
        head.reason = sp2 == std::string::npos ? std::string() : trim(rest.substr(sp2 + 1));
    } else if (line.empty()) {
        if (head.status >= 200) head.headers_done = true;
    } else if ((line[0] == ' ' || line[0] == '\t') && !head.last_header.empty()) {
        auto it = head.headers.find(head.last_header);
        if (it != head.headers.end()) it->second += " " + field_value(line);
    } else {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = trim(line.substr(0, colon));
            if (!is_field_name(name)) return;
            head.headers.emplace(name, field_value(line.substr(colon + 1)));
            head.last_header = name;
        }
    }
}

}  // namespace tessark::http
