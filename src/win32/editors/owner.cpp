// OwnerFileEditorProcess: removal of an owner file left behind by an editor that is no longer
// running, the launch that waits for the editor's process and its owner file, and the search
// for the editor's running instance when the started process has gone (an Office application
// hands a document to the instance already running and its new process ends).
#include "win32/editors/owner.h"

#include <algorithm>
#include <system_error>

#include "tessark/docs/document.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors::owner {

namespace fs = std::filesystem;

// For C:\Docs\Report.docx this gives C:\Docs\~$Report.docx.
fs::path tilde_dollar_name(const fs::path& document) {
    return document.parent_path() / (L"~$" + document.filename().wstring());
}

OwnerFileEditorProcess::OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<fs::path> executable,
                                               MonitorServices services, OwnerFileRule rule)
    : PIDEditorProcess(doc, os_adapter, std::move(executable), services), rule_(std::move(rule)) {
    // The owner file name is computed once, from the document's path and the rule. Every later
    // test uses this stored name.
    owner_file_name = get_owner_file_name();
    logger().debug("OwnerFileEditorProcess#__init__() owner_file=%s", unicode::path_to_utf8(owner_file_name));
}

fs::path OwnerFileEditorProcess::get_owner_file_name() const { return rule_(doc.filename); }

bool OwnerFileEditorProcess::has_owner_file() const {
    std::error_code error;
    // The error_code overload answers false instead of throwing when the folder is missing or
    // cannot be read. A folder of that name does not count as an owner file.
    return fs::is_regular_file(owner_file_name, error);
}

void OwnerFileEditorProcess::remove_old_owner_file() {
    // Only a leftover file is removed. While the editor runs, the owner file may be its own, and
    // it is kept.
    if (!has_owner_file() || is_alive()) return;
    std::error_code error;
    // A failed removal is only logged; the launch goes on, and the stale file may then count as
    // created below.
    if (fs::remove(owner_file_name, error) && !error) {
        logger().info("Removed old owner file %s.", unicode::path_to_utf8(owner_file_name));
    } else {
        logger().error("Could not remove old owner file.");
    }
}

LaunchResult OwnerFileEditorProcess::launch() {
    if (!executable) return LaunchResult::error("missing_editor");
    LaunchResult pre = pre_open_document();
    if (pre.status == "error") {
        logger().info("OwnerFileEditorProcess#launch() -> [error, pre_open_document]");
        return pre;
    }
    remove_old_owner_file();
    open_document();
    // Without a process id the shell handed the document to a running instance: is_alive
    // looks for it.
    bool started_without_id = !pid.has_value();
    // This opens the started process and releases the held handle. The error below applies only
    // when an id was reported and its process could not be opened. Without an id, is_alive
    // searches for the running instance instead.
    _watch_started_process();
    if (!process && !started_without_id) {
        logger().info("OwnerFileEditorProcess#launch() -> [error, NoSuchProcess, pid=%s]", std::to_string(*pid));
        return LaunchResult::error();
    }
    // Pauses start at FIRST_PAUSE and grow by PAUSE_FACTOR, capped at MAX_PAUSE seconds. No pause
    // follows the last attempt.
    double pause = pid::FIRST_PAUSE;
    for (int n = 1; n <= attempts(); ++n) {
        // The process and the owner file may first be seen at different attempts, so each is
        // latched once seen. A process that was seen and is later not found ends the launch at
        // once.
        if (is_alive()) {
            process_found = true;
        } else if (process_found) {
            return LaunchResult::error();  // the editor has exited
        }
        if (has_owner_file()) owner_file_created = true;
        if (process_found && owner_file_created) {
            logger().info("OwnerFileEditorProcess#launch() -> [ok]");
            show();
            return LaunchResult::ok();
        }
        // After attempts() rounds without both being seen, the launch ends with a timeout.
        if (n < attempts()) {
            services_.pauses().sleep(pause);
            pause = std::min(pause * pid::PAUSE_FACTOR, MAX_PAUSE);
        }
    }
    logger().info("OwnerFileEditorProcess#launch() -> [error, doc_in_open_files=False]");
    return LaunchResult::error("document_open_timeout");
}

bool OwnerFileEditorProcess::is_alive() {
    if (process && process->is_running()) return true;
    logger().info("OwnerFileEditorProcess#is_alive() Process %s not running.",
                  pid ? std::to_string(*pid) : std::string("None"));
    // The watched process has gone, so every process of the current user running the editor's
    // executable (long or short path) is collected.
    ProcessInspector& inspector = services_.processes();
    std::string user = inspector.current_user();
    std::vector<ProcessId> found;
    for (const ProcessInfo& info : inspector.processes()) {
        if (info.executable.empty() || info.user.empty() || info.user != user) continue;
        bool same = (executable && info.executable.native() == executable->native()) ||
                    (!short_executable.empty() && info.executable.native() == short_executable.native());
        if (same) found.push_back(info.pid);
    }
    // Exactly one match becomes the watched process and id. Several matches count as alive without
    // adopting any of them, because the one behind the document cannot be told apart.
    if (found.size() == 1) {
        if (auto instance = inspector.open(found.front())) {
            process = std::move(instance);
            pid = static_cast<long>(found.front());
            logger().info("OwnerFileEditorProcess#is_alive() -> Found process %s.", std::to_string(found.front()));
            return true;
        }
        // Emptying the list makes the size test below fail, so the method answers false.
        found.clear();  // ended in between
    }
    if (found.size() > 1) {
        logger().info("OwnerFileEditorProcess#is_alive() -> Found multiple processes %s.", pid::pid_list(found));
        return true;
    }
    logger().info("OwnerFileEditorProcess#is_alive() -> No running process found.");
    return false;
}

}  // namespace tessark::win32::editors::owner
