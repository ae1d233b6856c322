// Process facts on Windows.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tessark/base/log_env.h"
#include "tessark/base/util/unicode.h"

namespace tessark::log {

// A console attached to standard input (not a pipe, a file or the NUL device).
bool stdin_is_terminal() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

std::string login_name() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) return "";
    return unicode::narrow(name);
}

std::optional<std::string> env_text(const char* name) {
    const wchar_t* value = _wgetenv(unicode::widen(name).c_str());
    if (!value || !*value) return std::nullopt;
    return unicode::narrow(value);
}

std::filesystem::path executable_path() {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

}  // namespace tessark::log
