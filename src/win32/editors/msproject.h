#pragma once
// Microsoft Project: its plans are watched through the running object table; its main window
// is of class "JWinproj-WhimperMainClass".
#include "win32/editors/rot.h"

namespace tessark::win32::editors::msproject {

class EditorProcess : public rot::ROTEditorProcess {
public:
    using rot::ROTEditorProcess::ROTEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"JWinproj-WhimperMainClass"; }
    std::string class_name() const override { return "msproject.EditorProcess"; }
};

}  // namespace tessark::win32::editors::msproject
