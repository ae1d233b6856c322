// Fuzz target: the header of a DOZ file ("key:value" lines up to an empty line) and the local
// base name made from it. A header is taken whole or refused with InvalidMetadata; every taken
// entry is a text, and the base name stays a single, non-empty, bounded name in its folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "basename_check.h"
#include "fuzz_support.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text_of(data, size);
    std::size_t pos = 0;
    auto read = [&](char* buffer, std::size_t want) {
        std::size_t n = std::min(want, bytes.size() - pos);
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        return n;
    };
    Metadata metadata = {{"title", ""}, {"content_type", ""}, {"meta_type", ""}};
    try {
        handlers::read_doz_header(read, metadata);
    } catch (const InvalidMetadata&) {
        return 0;
    }
    for (const auto& [key, value] : metadata.items()) fuzz::check(value.is_string(), "header entries are texts");
    fuzz::check(!metadata["url"].get<std::string>().empty(), "a taken header has a url");
    // The title defaults to the last segment of the url, as the handler completes it.
    if (metadata["title"].get<std::string>().empty()) {
        const std::string url = metadata["url"].get<std::string>();
        auto slash = url.rfind('/');
        metadata["title"] = slash == std::string::npos ? url : url.substr(slash + 1);
    }
    fuzz::check_basename(handlers::normalized_basename(metadata));
    return 0;
}
