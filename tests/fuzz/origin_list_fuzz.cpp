// Fuzz target: a trusted-server list as an administrator or the user's settings hold it
// (origins separated by ";", "," or white space), and each of its pieces as a URL. Every origin
// read back is canonical: a web origin that reads back as itself, once in the list, and the
// list's stored form reads back to the same list.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/net/origins.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text_of(data, size);
    const auto list = origins::parse_list(text);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& origin = list[i];
        fuzz::check(origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0, "origin is a web origin");
        fuzz::check(origins::origin_of(origin) == origin, "origin reads back as itself");
        fuzz::check(std::find(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end(), origin) == list.end(),
                    "origin listed once");
        fuzz::check(origins::decide(origin, origins::TrustLists{{}, list, true}) == origins::Trust::trusted,
                    "a listed origin is trusted");
    }
    fuzz::check(origins::parse_list(origins::format_list(list)) == list, "stored form reads back");
    // The whole text as one URL: an origin, when it has one, is canonical too.
    if (auto origin = origins::origin_of(text)) {
        fuzz::check(origins::origin_of(*origin) == origin, "origin of a URL reads back as itself");
        fuzz::check(origins::is_web_url(text), "a URL with an origin is a web URL");
    }
    return 0;
}
