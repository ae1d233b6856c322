// Stack traces on Linux and macOS come from the C library's backtrace(); uncaught C++
// exceptions are all the crash handler catches here (signals keep their default handling).
#include <execinfo.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "tessark/base/crash.h"

namespace tessark::crash {

std::string current_stack_trace(int skip) {
    constexpr int MAX_FRAMES = 64;
    void* frames[MAX_FRAMES];
    int count = ::backtrace(frames, MAX_FRAMES);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string trace;
    for (int i = skip + 1, n = 0; i < count; ++i, ++n) {
        trace += fmt::format("  #{} {}\n", n, symbols ? symbols[i] : fmt::format("{}", frames[i]));
    }
    std::free(symbols);
    return trace;
}

namespace detail {
void install_platform_handler(const std::filesystem::path&) {}
}  // namespace detail

}  // namespace tessark::crash
