#pragma once
// SBEditorProcess: monitors that drive their application through its scripting interface.
// The application is addressed by its bundle identifier in AppleScript texts; every value in
// a script is a quoted literal (darwin/applescript.h). The scripting units (apple, iwork,
// acrobat, msoffice) fill in before_open_document, open_document and is_open.
#include <string>

#include "darwin/desktop.h"
#include "darwin/editors/pid.h"

namespace tessark::darwin::editors {

class SBEditorProcess : public PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;

    LaunchResult launch() override;
    bool is_alive() override;
    bool is_open() override { return false; }
    std::string class_name() const override { return "SBEditorProcess"; }

    virtual bool before_open_document() { return true; }
    virtual bool open_document() { return false; }

protected:
    // Runs `body` inside a tell block of the application.
    ScriptAnswer _tell(const std::string& body);
    // True when the script ran and answered "true".
    bool _tell_true(const std::string& body);
    void _activate();
};

}  // namespace tessark::darwin::editors
