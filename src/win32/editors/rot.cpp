// ROTEditorProcess: the running-object-table lookup and the two tests built on it.
#include "win32/editors/rot.h"

#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors::rot {

namespace {

// Formats the table's names for the log; for example {"a.doc", "b.doc"} gives "['a.doc',
// 'b.doc']", and an empty list gives "[]".
std::string name_list(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", '" : "'") + names[i] + "'";
    return text + "]";
}

}  // namespace

ROTEditorProcess::ROTEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter,
                                   std::optional<std::filesystem::path> executable, MonitorServices services)
    : pid::PIDEditorProcess(doc, os_adapter, std::move(executable), services) {}

// Compares the filename, as UTF-8, for exact string equality with each name the table lists, and
// also with unc_path when one is set. A path spelled differently (case, separators) counts as a
// miss. On a miss the whole list of names is logged.
bool ROTEditorProcess::doc_in_running_object_table() {
    std::string path = unicode::path_to_utf8(filename);
    std::vector<std::string> names = bind_ctx.display_names();
    for (const std::string& name : names) {
        if (name == path || (unc_path && name == *unc_path)) return true;
    }
    logger().debug("ROTEditorProcess#doc_in_running_object_table() -> False [filename=%s, rot=%s]", path,
                   name_list(names));
    return false;
}

bool ROTEditorProcess::find_doc_process() {
    // The && short-circuits, so the table is read only once the process-based test has found a
    // candidate.
    return pid::PIDEditorProcess::find_doc_process() && doc_in_running_object_table();
}

bool ROTEditorProcess::doc_in_open_files() {
    // Each table hit sets first_check back to true before returning. Only a miss falls through to
    // the process-based test on the document's folder.
    if (doc_in_running_object_table()) {
        first_check = true;
        return true;
    }
    logger().info("ROTEditorProcess#doc_in_open_files() -> False");
    return pid::PIDEditorProcess::doc_in_open_files();
}

}  // namespace tessark::win32::editors::rot
