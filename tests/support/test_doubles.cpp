/*
 * Gives CaptureHandler a search for an exact message and random_id its hex strings, all drawn from
 * one generator that every call in the process shares.
 */
#include "support/test_doubles.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace tessark::test {

bool CaptureHandler::has(const std::string& message) const {
    for (const auto& r : records)
        if (r.message == message) return true;
    return false;
}

std::string random_id(std::size_t n) {
    // Seeded once, on the first call, from random_device mixed with the clock. Each digit is rng()
    // % 16, and n = 0 gives an empty string.
    static std::mt19937_64 rng(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += hex[rng() % 16];
    return out;
}

}  // namespace tessark::test
