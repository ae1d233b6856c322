#pragma once
// Facts about the platform a test runs on.
#ifdef _WIN32
#include <windows.h>
#endif

namespace tessark::test {

// True when the Windows program runs under Wine rather than on Windows. Wine differs from
// Windows in a few documented places (its Schannel checks no certificate unless it is given
// roots of its own); tests of those places say so and check what Wine can show.
inline bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace tessark::test
