#pragma once
// cadwork: its executable ci_start.exe is a starter that runs the real program as its child.
// The launch waits for exactly one child of the starter; that child is then watched, and the
// document counts as open while it lives.
#include "win32/editors/pid.h"

namespace tessark::win32::editors::cadwork {

class EditorProcess : public pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    LaunchResult launch() override;
    bool find_doc_process() override;
    bool is_open() override { return is_alive(); }
    // The recorded process itself is the proof: it was started for this document.
    bool holds_document() override { return true; }
    std::string class_name() const override { return "cadwork.EditorProcess"; }
};

}  // namespace tessark::win32::editors::cadwork
