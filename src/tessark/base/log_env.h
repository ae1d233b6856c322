#pragma once
// Facts about the running process that logging, crash handling, error reports and
// translations take from the platform.
#include <filesystem>
#include <optional>
#include <string>

namespace tessark::log {

// True when standard input is an interactive terminal (started from a console).
bool stdin_is_terminal();
// The login name of the current user ("" when it cannot be found).
std::string login_name();
// An environment variable as UTF-8 text; absent when unset or empty.
std::optional<std::string> env_text(const char* name);
// Full path of the running executable.
std::filesystem::path executable_path();

}  // namespace tessark::log
