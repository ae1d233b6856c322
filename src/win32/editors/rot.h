#pragma once
// The running-object-table monitor: Office applications register every document they have
// open in the running object table under its path. ROTEditorProcess adds that lookup to the
// process-based monitor: the launch waits until a candidate process holds the document and
// the table lists it; afterwards the document counts as open while the table lists it, or,
// failing that, while the editor still holds a file in the document's folder, with one miss
// forgiven. Excel, PowerPoint and Visio use it for their older file formats, Word when the
// per-extension setting asks for it, and Project always (units excel, powerpoint, visio, word,
// msproject).
#include <optional>
#include <string>

#include "win32/com/apartment.h"
#include "win32/com/running_object_table.h"
#include "win32/editors/pid.h"

namespace tessark::win32::editors::rot {

class ROTEditorProcess : public pid::PIDEditorProcess {
public:
    ROTEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter,
                     std::optional<std::filesystem::path> executable = std::nullopt, MonitorServices services = {});

    bool is_open() override { return doc_in_open_files(); }
    // The table lists the document, or the process holds a file in its folder (no grace).
    bool holds_document() override { return doc_in_running_object_table() || PIDEditorProcess::holds_document(); }
    std::string class_name() const override { return "ROTEditorProcess"; }
    bool check_dir() const override { return true; }
    bool check_again() const override { return true; }

    // The launch test: a candidate process holds the document, and the table lists it.
    bool find_doc_process() override;
    // The table lists the document; failing that, the process-based test on its folder.
    bool doc_in_open_files();
    // The table lists the document under its path, or under its UNC path when it has one.
    bool doc_in_running_object_table();

private:
    win32::com::Apartment apartment_;  // COM on this thread for as long as the monitor lives

public:
    win32::com::RunningObjectTable bind_ctx;  // the table and the bind context its names are read with
};

}  // namespace tessark::win32::editors::rot
