#pragma once
// The development server's console log: one line per event on standard error, with a time
// stamp. The server is a separate program from Tessark, so it keeps its own small log instead
// of the program's logger tree; credentials never reach it (request lines carry no headers).
#include <string>

#include <fmt/format.h>

namespace tessark::devserver {

void set_quiet(bool quiet);
void write_log_line(const std::string& level, const std::string& text);

template <typename... Args>
void log_info(fmt::format_string<Args...> f, Args&&... args) {
    write_log_line("INFO", fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void log_error(fmt::format_string<Args...> f, Args&&... args) {
    write_log_line("ERROR", fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tessark::devserver
