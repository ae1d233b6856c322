#pragma once
// Illustrator: driven through its automation object "Illustrator.Application": the document is opened with
// Open and counts open while the application lists it among its Documents; its main window is
// of class "illustrator".
#include "win32/editors/com.h"

namespace tessark::win32::editors::illustrator {

class EditorProcess : public com::DocumentsEditorProcess {
public:
    using com::DocumentsEditorProcess::DocumentsEditorProcess;
    std::string app_name() const override { return "Illustrator.Application"; }
    std::wstring window_classname() const override { return L"illustrator"; }
    std::string class_name() const override { return "illustrator.EditorProcess"; }
};

}  // namespace tessark::win32::editors::illustrator
