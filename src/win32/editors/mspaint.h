#pragma once
// Paint: one picture per process and no file held open, so the picture counts as open while
// the started process lives.
#include "win32/editors/pid.h"

namespace tessark::win32::editors::mspaint {

class EditorProcess : public pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"MSPaintApp"; }
    bool find_doc_process() override { return true; }
    bool is_open() override { return is_alive(); }
    // The recorded process itself is the proof: it was started for this document.
    bool holds_document() override { return true; }
    std::string class_name() const override { return "mspaint.EditorProcess"; }
};

}  // namespace tessark::win32::editors::mspaint
