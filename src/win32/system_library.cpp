// The common controls, loaded when the first window that needs them is made.
#include "win32/system_library.h"

#include <commctrl.h>

namespace tessark::win32 {

bool init_common_controls() {
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    static const bool done = [] {
        // The program's manifest asks for version 6, which the loader gives this name.
        const auto init = system_function<InitFunction>(L"comctl32.dll", "InitCommonControlsEx");
        if (!init) return false;
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof(controls);
        controls.dwICC = ICC_LISTVIEW_CLASSES;
        return init(&controls) != FALSE;
    }();
    return done;
}

}  // namespace tessark::win32
