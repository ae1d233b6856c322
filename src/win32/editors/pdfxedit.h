#pragma once
// PDF-XChange Editor: holds its document open but lets go of it for a moment now and then (while
// saving), so one miss is forgiven.
#include "win32/editors/pid.h"

namespace tessark::win32::editors::pdfxedit {

class EditorProcess : public pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"PXE:{C5309AD3-73E4-4707-B1E1-2940D8AF3B9D}"; }
    bool check_again() const override { return true; }
    std::string class_name() const override { return "pdfxedit.EditorProcess"; }
};

}  // namespace tessark::win32::editors::pdfxedit
