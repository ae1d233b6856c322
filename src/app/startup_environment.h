#pragma once
// The Windows desktop start prepares the process environment before anything else runs:
// the system32 folder of the Windows directory is made sure to be on PATH (programs and DLLs
// the shell starts are found even when a broken PATH lost it), and the HTTP_PROXY and
// HTTPS_PROXY variables are removed so server calls take their proxies from the system
// settings only. The text rules live here, portable and testable; the variable access is in
// the Windows entry.
#include <optional>
#include <string>
#include <string_view>

namespace tessark::app {

// Windows directory used when SystemRoot is not set.
inline constexpr std::string_view DEFAULT_SYSTEM_ROOT = "C:\\Windows";
// Variables removed from the environment of the desktop program.
inline constexpr const char* PROXY_VARIABLES[] = {"HTTP_PROXY", "HTTPS_PROXY"};

// Joins a name to a Windows folder: no separator after a trailing "\" or "/", or after a
// bare drive ("C:").
std::string join_windows_path(std::string_view folder, std::string_view name);

// The new PATH when "<SystemRoot>\system32" is not exactly one of its ";"-separated entries
// (an absent PATH counts as empty), or nothing when PATH stays as it is.
std::optional<std::string> path_with_system32(const std::optional<std::string>& path,
                                              const std::optional<std::string>& system_root);

}  // namespace tessark::app
