#pragma once
// File types that run code when the desktop opens them. A downloaded document of such a type is
// never handed to the shell: a link from any web page could otherwise start a program of the
// server's choosing. The lists are the portable part of the decision; each desktop adds its own
// check (Windows: AssocIsDangerous; macOS: the executable bit).
#include <filesystem>
#include <string>

namespace tessark::dangerous_types {

// The extension of a file's name with its dot, in lower case; "" without one. Trailing dots
// and blanks do not count, as Windows drops them ("x.exe. " is "x.exe").
std::string extension_of(const std::filesystem::path& file);

// Types that Windows runs or that run code through a handler (executables, scripts, shortcuts,
// installer packages, help and settings files).
bool runs_code_on_windows(const std::string& extension);
// Types that macOS runs (applications, shell scripts, installer packages and disk images,
// scripts and workflows).
bool runs_code_on_macos(const std::string& extension);

}  // namespace tessark::dangerous_types
