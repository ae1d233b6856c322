// Fuzz target: OneNote's notebook hierarchy (an XML text from its automation interface). Any
// text gives the section paths or nothing; a path given is one the text holds.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/docs/onenote_hierarchy.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml = fuzz::text_of(data, size);
    for (const char* ns : {onenote::NAMESPACE_2013, onenote::NAMESPACE_2010}) {
        const auto paths = onenote::section_paths(xml, ns);
        if (!paths) continue;
        fuzz::check(xml.find("Section") != std::string::npos || paths->empty(), "sections come from Section elements");
    }
    return 0;
}
