// The window lookup and the bring-to-front of the mail composition.
#include "win32/outlook/outlook_window.h"

#include "tessark/log.h"

namespace tessark::win32::outlook {

// Polls by class name up to WINDOW_ATTEMPTS times and sleeps only between attempts: 10 attempts
// give 9 pauses of 1 s, about 9 s at most.
HWND find_window(Sleeper& sleeper, const wchar_t* window_classname) {
    for (int attempt = 1; attempt <= WINDOW_ATTEMPTS; ++attempt) {
        if (HWND window = FindWindowW(window_classname, nullptr)) return window;
        if (attempt < WINDOW_ATTEMPTS) sleeper.sleep(WINDOW_PAUSE);
    }
    logger().warning("Could not find a window.");
    return nullptr;
}

void bring_window_to_top(HWND window) {
    if (window == nullptr || GetForegroundWindow() == window) return;
    // Topmost and then not-topmost again lifts the window above the others without leaving it
    // always on top.
    for (HWND order : {HWND_NOTOPMOST, HWND_TOPMOST, HWND_NOTOPMOST})
        SetWindowPos(window, order, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

}  // namespace tessark::win32::outlook
