/*
 * Builds the PATH value that the Windows entry sets: the system32 folder under the system root (or
 * DEFAULT_SYSTEM_ROOT when SystemRoot is unset) is appended unless some entry already equals it.
 */
#include "app/startup_environment.h"

#include <vector>

namespace tessark::app {

// A backslash is added unless the folder is empty, already ends in a separator or is a bare drive,
// so "C:" and "system32" give "C:system32".
std::string join_windows_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    const bool bare_drive = out.size() == 2 && out[1] == ':';
    if (!out.empty() && out.back() != '\\' && out.back() != '/' && !bare_drive) out += '\\';
    out += name;
    return out;
}

std::optional<std::string> path_with_system32(const std::optional<std::string>& path,
                                              const std::optional<std::string>& system_root) {
    const std::string system32 =
        join_windows_path(system_root ? std::string_view(*system_root) : DEFAULT_SYSTEM_ROOT, "system32");
    const std::string text = path.value_or("");
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(';', start);
        entries.emplace_back(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The match is exact and case-sensitive, so "...\System32" or a trailing backslash still
    // appends; an absent PATH yields ";" followed by the folder.
    for (const auto& entry : entries) {
        if (entry == system32) return std::nullopt;
    }
    return text + ";" + system32;
}

}  // namespace tessark::app
