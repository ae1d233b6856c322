// Bringing the editor's window to the front once the document is seen open: the window is
// looked up by class (or by title) a few times while the application starts, then toggled
// topmost and back so it comes above the other windows without taking its size or place.
#include "win32/editors/pid.h"

#include "tessark/base/log.h"

namespace tessark::win32::editors::pid {

void PIDEditorProcess::show() {
    auto classname = window_classname();
    if (!classname) return;
    if (HWND window = find_window(*classname)) bring_window_to_top(window);
}

HWND PIDEditorProcess::find_window(const std::wstring& window_classname) { return _find_window(window_classname, false); }

HWND PIDEditorProcess::_find_window(const std::wstring& name, bool by_title) {
    return find_window_retrying(services_.pauses(), name, by_title);
}

void PIDEditorProcess::bring_window_to_top(HWND window) { raise_window(window); }

HWND find_window_retrying(Sleeper& sleeper, const std::wstring& name, bool by_title, int attempts) {
    HWND found = nullptr;
    double pause = FIRST_PAUSE;
    for (int n = 1; n <= attempts; ++n) {
        found = by_title ? FindWindowW(nullptr, name.c_str()) : FindWindowW(name.c_str(), nullptr);
        if (found != nullptr) return found;
        if (n < attempts) {
            sleeper.sleep(pause);
            pause *= PAUSE_FACTOR;
        }
    }
    logger().warning("Could not find a window.");
    return nullptr;
}

void raise_window(HWND window) {
    HWND foreground = GetForegroundWindow();
    if (foreground != nullptr && foreground == window) return;
    logger().info("Application window not on top. Bringing to foreground...");
    for (HWND order : {HWND_NOTOPMOST, HWND_TOPMOST, HWND_NOTOPMOST})
        SetWindowPos(window, order, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

}  // namespace tessark::win32::editors::pid
