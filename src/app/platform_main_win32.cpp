// The Windows desktop entry: prepares the process environment, then starts the tray
// application.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/platform_main.h"
#include "app/startup_environment.h"
#include "tessark/base/util/unicode.h"
#include "win32/application.h"

namespace tessark::app {

namespace {

std::optional<std::string> _get(const std::string& name) {
    const wchar_t* value = _wgetenv(unicode::widen(name).c_str());
    if (!value) return std::nullopt;
    return unicode::narrow(value);
}

// _wputenv_s keeps the C runtime's copy and the process environment (what child processes
// inherit) in step; an empty value removes the variable.
void _put(const std::string& name, const std::string& value) {
    _wputenv_s(unicode::widen(name).c_str(), unicode::widen(value).c_str());
}

void _prepare_environment() {
    if (const auto path = path_with_system32(_get("PATH"), _get("SystemRoot"))) _put("PATH", *path);
    for (const char* name : PROXY_VARIABLES) {
        if (_get(name)) _put(name, "");
    }
}

}  // namespace

int platform_main(int argc, char** argv) {
    _prepare_environment();
    return win32::run_application(argc, argv);
}

}  // namespace tessark::app
