#pragma once
// LibreOffice: it keeps a lock file ".~lock.<file name>#" beside an open document. The launch
// needs both the open-file match of the process monitor and the lock file; afterwards only the
// lock file counts. No window is brought to the front.
#include <filesystem>

#include "win32/editors/pid.h"

namespace tessark::win32::editors::soffice {

inline std::filesystem::path lock_file_name(const std::filesystem::path& document) {
    return document.parent_path() / (L".~lock." + document.filename().wstring() + L"#");
}

class EditorProcess : public pid::PIDEditorProcess {
public:
    EditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                  MonitorServices services = {});
    bool find_doc_process() override { return PIDEditorProcess::find_doc_process() && has_lock_file(); }
    bool is_open() override { return has_lock_file(); }
    bool holds_document() override { return has_lock_file(); }
    std::string class_name() const override { return "soffice.EditorProcess"; }

    bool has_lock_file() const {
        std::error_code error;
        return std::filesystem::is_regular_file(lock_file, error);
    }

    std::filesystem::path lock_file;
};

}  // namespace tessark::win32::editors::soffice
