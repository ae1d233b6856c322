#pragma once
// Photoshop: driven through its automation object "Photoshop.Application": the document is opened with
// Open and counts open while the application lists it among its Documents; its main window is
// of class "Photoshop".
#include "win32/editors/com.h"

namespace tessark::win32::editors::photoshop {

class EditorProcess : public com::DocumentsEditorProcess {
public:
    using com::DocumentsEditorProcess::DocumentsEditorProcess;
    std::string app_name() const override { return "Photoshop.Application"; }
    std::wstring window_classname() const override { return L"Photoshop"; }
    std::string class_name() const override { return "photoshop.EditorProcess"; }
};

}  // namespace tessark::win32::editors::photoshop
