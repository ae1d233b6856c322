#pragma once
// Nitro Pro: watched through its open files; its window has no class of its own to look for,
// so it is found by its title, "<file name> - Nitro Pro".
#include "win32/editors/pid.h"

namespace tessark::win32::editors::nitro {

class EditorProcess : public pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    void show() override;
    // The window titled "<file name> - Nitro Pro" (the argument is not used: there is no class).
    HWND find_window_by_title();
    std::string class_name() const override { return "nitro.EditorProcess"; }
};

}  // namespace tessark::win32::editors::nitro
