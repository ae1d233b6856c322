// Fuzz target: the server's answer to a LOCK request (a DAV: prop document whose
// lockdiscovery/activelock/locktoken/href holds the token). Any body gives a token or none,
// never a crash, and reads no file or network address (no DTD, no external entity).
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
    ClientResult result;
    result.status = 200;
    result.text = fuzz::text_of(data, size);
    auto token = WebDAVClient::_extract_lock_token(result);
    fuzz::check(!token || !token->empty(), "a token is never empty");
    if (token) {
        // The token goes back to the server in the "If" header of later requests.
        HeaderMap headers;
        WebDAVClient::_add_if_header(headers, WebDAVParams("https://dms.example/doc", *token));
        (void)headers.at("If");
    }
    return 0;
}
