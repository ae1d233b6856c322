// Nitro Pro's window, found by the document's file name in its title.
#include "win32/editors/nitro.h"

#include "tessark/docs/document.h"

namespace tessark::win32::editors::nitro {

HWND EditorProcess::find_window_by_title() {
    std::wstring title = doc.filename.filename().wstring() + L" - Nitro Pro";
    return _find_window(title, true);
}

void EditorProcess::show() {
    if (HWND window = find_window_by_title()) bring_window_to_top(window);
}

}  // namespace tessark::win32::editors::nitro
