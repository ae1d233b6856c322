// Fuzz target: the bounded JSON reader. Any text must give a value or a refusal, never a crash;
// the refusal must be exactly "not JSON, or nested deeper than the bound" (the nesting scan
// agrees with the nesting of what the library itself reads); an accepted value is written by
// both writers and the compact form reads back with the same nesting.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "tessark/base/util/json.h"
#include "tessark/base/util/json_reader.h"

using namespace tessark;

namespace {

// The deepest nesting of arrays and objects in a value, without recursion.
std::size_t _depth(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *item) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text_of(data, size);
    // A small bound too, so that short inputs reach the refusal.
    for (std::size_t bound : {std::size_t{3}, MAX_JSON_DEPTH}) {
        const Json bounded = parse_json(text, bound);
        // The library's own reading (iterative, so deep inputs are fine here).
        const Json plain = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        const bool readable = !plain.is_discarded();
        const bool within = readable && _depth(plain) <= bound;
        fuzz::check(!bounded.is_discarded() == within, "refused exactly when unreadable or too deep");
        if (bounded.is_discarded()) continue;
        fuzz::check(bounded == plain, "the bounded reader reads what the library reads");
        const std::string compact = dump_compact_ascii(bounded);
        (void)dump_metadata_text(bounded);
        // Numbers out of range come back as null, so the shape is compared, not the values.
        const Json again = parse_json(compact, bound);
        fuzz::check(!again.is_discarded() && _depth(again) == _depth(bounded), "the compact form reads back");
    }
    return 0;
}
