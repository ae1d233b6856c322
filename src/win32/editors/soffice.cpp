// LibreOffice's monitor: the lock file is fixed when the monitor is made.
#include "win32/editors/soffice.h"

#include "tessark/docs/document.h"

namespace tessark::win32::editors::soffice {

EditorProcess::EditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable,
                             MonitorServices services)
    : PIDEditorProcess(doc, os_adapter, std::move(executable), services), lock_file(lock_file_name(doc.filename)) {}

}  // namespace tessark::win32::editors::soffice
