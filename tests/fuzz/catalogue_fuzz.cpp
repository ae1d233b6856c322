// Fuzz target: a compiled translation catalogue (".mo", either byte order) as the program
// loads it from its locales folder. Any bytes give a catalogue or nothing; lookups in a
// catalogue never read outside it.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/base/i18n_mo.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto catalogue = i18n::Catalogue::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!catalogue) return 0;
    for (const char* message : {"", "Quit", "Unknown deferred action", "a"}) {
        auto found = catalogue->lookup(message);
        fuzz::check(!found || !found->empty(), "a translation is never empty");
    }
    return 0;
}
