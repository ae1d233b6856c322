#pragma once
// The monitor behind the rows of the editors table whose family (automation and the running
// object table) this build does not contain yet: its launch starts nothing and answers a
// "custom_error" with a clear text, which the caller shows as an alert.
#include <string>

#include "tessark/editor.h"

namespace tessark {
class Document;
}

namespace tessark::win32::editors {

class UnavailableEditorProcess : public EditorProcess {
public:
    UnavailableEditorProcess(Document& doc, std::string monitor_class);
    LaunchResult launch() override;
    bool is_open() override { return false; }
    bool is_alive() override { return false; }
    std::string class_name() const override { return monitor_class_; }

private:
    std::string monitor_class_;
};

}  // namespace tessark::win32::editors
