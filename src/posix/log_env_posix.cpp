// Process facts on Linux and macOS.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "tessark/base/log_env.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tessark::log {

// isatty returns 1 only for a terminal, so a pipe, a file or a closed descriptor all count as no
// terminal.
bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::string login_name() {
    // The password entry of the effective user comes before USER. A USER that is set but empty is
    // skipped, so the result is "" when both fail.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "";
}

// A variable set to the empty string reads the same as an unset one.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path executable_path() {
#if defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    // The call fails when the path needs more than 4096 bytes, which gives an empty path.
    if (_NSGetExecutablePath(buffer, &size) == 0) return std::filesystem::weakly_canonical(buffer);
    return {};
#else
    std::error_code ec;
    // Where /proc is not mounted, the error gives an empty path.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
#endif
}

}  // namespace tessark::log
