// cadwork's launch: the starter's only child becomes the watched process.
#include "win32/editors/cadwork.h"

#include "tessark/base/log.h"

namespace tessark::win32::editors::cadwork {

LaunchResult EditorProcess::launch() {
    if (!executable) return LaunchResult::error("missing_editor");
    open_document();
    if (!pid) return _launch_without_process_id();
    // The starter itself is not watched; its child is found by its parent id. The starter's
    // handle is kept meanwhile so that its id stays its own.
    bool found = _retry(pid::LAUNCH_ATTEMPTS, [this] { return find_doc_process(); });
    _release_started_handle();
    if (found) {
        show();
        return LaunchResult::ok();
    }
    logger().info("cadwork.EditorProcess#launch() -> [ok, find_doc_process=False]");
    return LaunchResult::error("document_open_timeout");
}

bool EditorProcess::find_doc_process() {
    std::vector<ProcessInfo> children;
    if (pid) {
        for (const ProcessInfo& info : services_.processes().processes())
            if (info.parent_pid == static_cast<ProcessId>(*pid) && info.pid != info.parent_pid) children.push_back(info);
    }
    if (children.size() == 1) {
        if (auto child = services_.processes().open(children.front().pid)) {
            process = child;
            pid = static_cast<long>(child->pid());
            logger().info("cadwork.EditorProcess#find_doc_process() -> True [pid=%s,name=%s]", std::to_string(*pid),
                          children.front().name);
            return true;
        }
    }
    logger().debug("cadwork.EditorProcess#find_doc_process() -> False");
    return false;
}

}  // namespace tessark::win32::editors::cadwork
