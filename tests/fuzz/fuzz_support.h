#pragma once
// Small helpers shared by the fuzz targets: the input as text, the program's logs silenced (a
// parser that refuses its input logs why; nobody reads that here), and a check that stops the
// run with a message when a parser breaks one of its promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessark/base/log.h"

namespace tessark::fuzz {

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline void quiet_logs() {
    log::set_root_level(log::Level::CRITICAL);
    for (const char* name : {"", "Tessark", "NMH"}) log::get_logger(name).set_level(log::Level::CRITICAL);
}

// Aborts (which libFuzzer and the replay report as a crash) when `holds` is false.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// True when the text holds a character that would end or split a header line.
inline bool breaks_header_line(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace tessark::fuzz
