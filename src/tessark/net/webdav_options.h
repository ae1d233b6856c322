#pragma once
// What the construction of the document server's client may override.
#include <filesystem>
#include <optional>

namespace tessark {

class Clock;
class Sleeper;

// Construction options; the defaults are the program's. Tests point the shipped root set at a
// certificate file of their own and inject the sleeper of the retrying file open and the clock
// that times PAC script evaluation.
struct WebDAVClientOptions {
    Sleeper* sleeper = nullptr;                               // default: system_sleeper()
    std::optional<std::filesystem::path> shipped_roots_file;  // default: next to the program
    const Clock* clock = nullptr;                             // default: system_clock()
};

}  // namespace tessark
