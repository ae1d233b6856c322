// Fuzz target: the cookie string the browser hands over with a request ("name=value; ...",
// quoted values, percent-encoded bytes), turned into the cookies sent to the server. Every
// name and value that comes out fits into one header line.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/net/webdav.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WebDAVParams params("https://dms.example/doc", std::nullopt, std::nullopt, fuzz::text_of(data, size));
    for (const auto& [name, value] : params.cookies()) {
        fuzz::check(!name.empty(), "cookie names are not empty");
        fuzz::check(!fuzz::breaks_header_line(name), "cookie name fits a header line");
        fuzz::check(!fuzz::breaks_header_line(value), "cookie value fits a header line");
        fuzz::check(name.find_first_of("=;") == std::string::npos, "cookie name holds no separator");
    }
    return 0;
}
