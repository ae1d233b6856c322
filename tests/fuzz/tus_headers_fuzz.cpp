// Fuzz target: the head of a server's answer as the transport reads it line by line (status
// line, header lines, folded lines, interim answers), and what the resumable upload takes from
// it: the upload's address ("Location", resolved against the service URL) and the next offset
// ("Upload-Offset"). The input is split into lines at each line feed.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/net/http/response_head.h"
#include "tessark/net/http/url.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text_of(data, size);
    http::ResponseHead head;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t end = input.find('\n', at);
        std::size_t next = end == std::string::npos ? input.size() : end + 1;
        http::read_head_line(head, std::string_view(input).substr(at, next - at));
        at = next;
    }
    for (const auto& [name, value] : head.headers) {
        fuzz::check(name.find_first_of("\r\n") == std::string::npos, "header names are one line");
        fuzz::check(value.find_first_of("\r\n") == std::string::npos, "header values are one line");
    }
    if (auto location = head.headers.find("Location"); location != head.headers.end()) {
        auto resolved = http::resolve_url("https://dms.example/api/upload", location->second);
        if (resolved) (void)http::parse_url(*resolved);
    }
    if (auto offset = head.headers.find("Upload-Offset"); offset != head.headers.end()) (void)offset->second.size();
    return 0;
}
