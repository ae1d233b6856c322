// Fuzz target: the token of a "tk:" link (a compact JWT read without its key) and the claims
// the program takes from it. Any text must give claims and header objects or nothing, never a
// crash; a token that verifies must also read; readable claims survive a round trip through
// a token of the program's own.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/base/util/jwt.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string token = fuzz::text_of(data, size);
    std::string error;
    auto claims = jwt::read_claims(token, &error);
    auto header = jwt::read_header(token, &error);
    fuzz::check(!claims || claims->is_object(), "claims are an object");
    fuzz::check(!header || header->is_object(), "header is an object");
    fuzz::check(claims.has_value() == header.has_value(), "header and claims read together");
    auto verified = jwt::verify_hs256(token, "fuzz-key");
    fuzz::check(!verified || (claims && *verified == *claims), "a verified token reads the same");
    if (claims) {
        // The claims the program looks at, as the handlers read them.
        for (const char* key : {"url", "action", "documents", "sub", "flags", "key", "exp"}) {
            auto it = claims->find(key);
            if (it != claims->end() && it->is_string()) (void)it->get_ref<const std::string&>().size();
        }
        // Numbers beyond a double's range parse but cannot be written back; those are left out.
        const std::string dumped = claims->dump();
        if (Json::parse(dumped, nullptr, false) == *claims) {
            auto again = jwt::verify_hs256(jwt::encode_hs256(*claims, "k"), "k");
            fuzz::check(again && *again == *claims, "own token round trip");
        }
    }
    return 0;
}
