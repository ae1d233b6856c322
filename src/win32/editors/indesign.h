#pragma once
// InDesign: driven through its automation object "InDesign.Application": the document is opened with
// Open and counts open while the application lists it among its Documents; its main window is
// of class "indesign".
#include "win32/editors/com.h"

namespace tessark::win32::editors::indesign {

class EditorProcess : public com::DocumentsEditorProcess {
public:
    using com::DocumentsEditorProcess::DocumentsEditorProcess;
    std::string app_name() const override { return "InDesign.Application"; }
    std::wstring window_classname() const override { return L"indesign"; }
    std::string class_name() const override { return "indesign.EditorProcess"; }
};

}  // namespace tessark::win32::editors::indesign
