#pragma once
// Outlook's main window ("rctrl_renwnd32"): looked up as the automation monitors look up their
// application's window (up to 10 times, 1 s apart) and brought above the other windows.
#include <windows.h>

#include "tessark/clock.h"

namespace tessark::win32::outlook {

inline constexpr const wchar_t* WINDOW_CLASSNAME = L"rctrl_renwnd32";
inline constexpr int WINDOW_ATTEMPTS = 10;
inline constexpr double WINDOW_PAUSE = 1.0;

// The first top-level window of the class; null (and the warning "Could not find a window.")
// when none shows within the attempts.
HWND find_window(Sleeper& sleeper, const wchar_t* window_classname = WINDOW_CLASSNAME);

// Topmost and back (three SetWindowPos calls, size and place kept), unless the window already
// is the foreground window.
void bring_window_to_top(HWND window);

}  // namespace tessark::win32::outlook
