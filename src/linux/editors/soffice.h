#pragma once
// LibreOffice: it keeps a lock file ".~lock.<file name>#" beside an open document. The launch
// needs both a LibreOffice process holding the document and the lock file; afterwards only the
// lock file counts. Its start script runs a splash program that starts the office process as
// its child, or hands the document to the office process already running and ends; every
// program of its installation folder counts as LibreOffice.
#include <filesystem>

#include "linux/editors/pid.h"

namespace tessark::linux::editors::soffice {

std::filesystem::path lock_file_name(const std::filesystem::path& document);

class EditorProcess : public PIDEditorProcess {
public:
    EditorProcess(Environment env, DesktopApplication app, std::filesystem::path doc_path);

    bool find_doc_process() override { return PIDEditorProcess::find_doc_process() && has_lock_file(); }
    bool is_open() override { return has_lock_file(); }
    bool holds_document() override { return has_lock_file(); }
    bool may_watch_lifetime() const override { return false; }
    bool is_same_program(const std::filesystem::path& executable) const override;
    std::string class_name() const override { return "soffice.EditorProcess"; }

    bool has_lock_file() const;

    std::filesystem::path lock_file;
};

}  // namespace tessark::linux::editors::soffice
