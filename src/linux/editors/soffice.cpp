// LibreOffice's monitor (see soffice.h).
#include "linux/editors/soffice.h"

#include <system_error>

namespace tessark::linux::editors::soffice {

std::filesystem::path lock_file_name(const std::filesystem::path& document) {
    // "/home/u/report.odt" gives "/home/u/.~lock.report.odt#".
    return document.parent_path() / (".~lock." + document.filename().string() + "#");
}

EditorProcess::EditorProcess(Environment env_, DesktopApplication app_, std::filesystem::path doc_path_)
    : PIDEditorProcess(env_, std::move(app_), std::move(doc_path_)), lock_file(lock_file_name(doc_path)) {}

bool EditorProcess::is_same_program(const std::filesystem::path& executable) const {
    // Any program of the same folder counts, so "soffice.bin" matches "soffice" beside it.
    return executable.parent_path() == app.executable.parent_path();
}

bool EditorProcess::has_lock_file() const {
    // The error_code overload turns an unreadable path into false instead of an exception.
    std::error_code error;
    return std::filesystem::is_regular_file(lock_file, error);
}

}  // namespace tessark::linux::editors::soffice
