// The process-based monitors of Linux (see pid.h).
#include "linux/editors/pid.h"

#include <algorithm>
#include <functional>
#include <set>

#include "tessark/base/clock.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/text.h"
#include "tessark/base/util/unicode.h"

namespace tessark::linux::editors {

namespace {

// Formats ids for the log: {3, 7} gives "[3, 7]".
std::string _ids(const std::vector<long>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
    return out + "]";
}

}  // namespace

PIDEditorProcess::PIDEditorProcess(Environment env_, DesktopApplication app_, std::filesystem::path doc_path_)
    : app(std::move(app_)), doc_path(std::move(doc_path_)), env(env_) {
    filename = doc_path;
}

// The pauses grow as 0.5, 0.75, 1.125 s and so on. There is no pause after the last attempt, so
// ten attempts sleep nine times, about 37.4 s in all. `between` gets the number of failures so
// far.
bool PIDEditorProcess::_retry(int attempts, const std::function<bool()>& attempt,
                              const std::function<bool(int)>& between) {
    double pause = FIRST_PAUSE;
    for (int n = 1; n <= attempts; ++n) {
        if (attempt()) return true;
        if (n == attempts) break;
        if (between && !between(n)) return false;
        env.sleeper.sleep(pause);
        pause *= PAUSE_FACTOR;
    }
    return false;
}

LaunchResult PIDEditorProcess::launch() {
    if (app.executable.empty()) return LaunchResult::error("missing_editor");
    const Launched launched = env.desktop.launch(app, doc_path);
    if (!launched.started) {
        logger().info("PIDEditorProcess#launch() -> [error, not started]");
        return LaunchResult::error();
    }
    pid = launched.pid;
    if (!pid) return _launch_without_process_id();
    logger().info("PIDEditorProcess#launch() -> [ok, pid=%d]", *pid);
    // The started process has ended and nothing holds the document yet. If no process of the same
    // program and user runs either, the launch fails at once instead of waiting through every
    // attempt.
    if (!env.desktop.is_running(*pid) && !find_doc_process()) {
        // Gone at once without handing the document to anybody.
        if (_same_program_processes().empty()) return LaunchResult::error();
    }
    const long started = *pid;
    bool lifetime = false;
    // From the fifth failure on (about 4 s of pauses), and only where the monitor allows it, a
    // started process that still runs stops the waiting and is watched by its life. `started` is
    // copied because find_doc_process can replace pid.
    const bool found = _retry(LAUNCH_ATTEMPTS, [this] { return find_doc_process(); },
                              [&](int failures) {
                                  if (failures < LIFETIME_AFTER_ATTEMPTS || !may_watch_lifetime()) return true;
                                  lifetime = env.desktop.is_running(started);
                                  return !lifetime;
                              });
    if (found) return LaunchResult::ok();
    if (lifetime) {
        // pid is set back to the started process, the one whose life is watched from now on.
        pid = started;
        watch = Watch::lifetime;
        logger().info("PIDEditorProcess#launch() -> [ok, pid=%d, watched by its life]", started);
        return LaunchResult::ok();
    }
    logger().info("PIDEditorProcess#launch() -> [ok, doc_in_open_files=False]");
    return LaunchResult::error("document_open_timeout");
}

LaunchResult PIDEditorProcess::_launch_without_process_id() {
    // The desktop handed the document to an application without telling which process took
    // it: the process to watch is one of the program and user that holds the document.
    logger().info("PIDEditorProcess#launch() -> [ok, pid=None]: looking for the process that holds the document");
    // The qualified call bypasses overrides, so a subclass's extra condition does not apply here.
    // With no pid, the base search looks among processes of the same program and user.
    if (_retry(LAUNCH_ATTEMPTS, [this] { return PIDEditorProcess::find_doc_process(); })) return LaunchResult::ok();
    // Unfollowed: from here on, is_open and is_alive answer true and editor_record answers null.
    watch = Watch::unfollowed;
    logger().warning("PIDEditorProcess#launch() -> [ok, unfollowed]: no process holds the document");
    AlertRequest alert;
    alert.title = _("Tessark");
    alert.message = fill(_("Tessark cannot follow the editor that opened {name}, so it cannot tell when you close "
                           "the document. The document stays open in Tessark, and its local copy stays where it is."),
                         {{"name", unicode::path_to_utf8(doc_path.filename())}});
    alert.buttons = {_("OK")};
    alert.warning = true;
    env.desktop.run_alert(alert);
    return LaunchResult::ok();
}

// Only processes whose executable could be read and whose uid is the current user's count. With no
// executable for the app, the result is empty.
std::vector<long> PIDEditorProcess::_same_program_processes() {
    std::vector<long> out;
    if (app.executable.empty()) return out;
    const long uid = env.desktop.current_uid();
    for (const auto& info : env.desktop.processes())
        if (!info.executable.empty() && is_same_program(info.executable) && info.uid == uid) out.push_back(info.pid);
    return out;
}

// Root 100 with child 200 and grandchild 300 gives [100, 200, 300]. The outer loop keeps running
// over `out` as children are appended, and every level reads the same snapshot of the table.
std::vector<long> PIDEditorProcess::_with_descendants(long root) {
    std::vector<long> out{root};
    const auto table = env.desktop.processes();
    // Breadth first over the parent links; a set guards against a table read while ids were
    // being reused.
    std::set<long> seen{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const auto& info : table) {
            if (info.parent_pid == out[i] && seen.insert(info.pid).second) out.push_back(info.pid);
        }
    }
    return out;
}

// A process with no listing, because it is gone, does not hold the document. The document counts
// only on an exact path match with doc_path; an incomplete listing is not taken as proof here.
bool PIDEditorProcess::_holds_document(long candidate) {
    const auto files = env.desktop.open_files(candidate);
    if (!files) return false;
    return std::find(files->paths.begin(), files->paths.end(), doc_path) != files->paths.end();
}

// When no process is watched, or the watched one has ended, the search covers the processes of the
// same program and user; otherwise it covers the watched process and its descendants. The first
// candidate holding the document becomes pid.
bool PIDEditorProcess::find_doc_process() {
    std::vector<long> candidates;
    if (!pid || !env.desktop.is_running(*pid)) {
        logger().info("PIDEditorProcess#find_doc_process() process %s not running.",
                      pid ? std::to_string(*pid) : std::string("None"));
        candidates = _same_program_processes();
    } else {
        candidates = _with_descendants(*pid);
    }
    logger().debug("PIDEditorProcess#find_doc_process() checking processes %s", _ids(candidates));
    for (long candidate : candidates) {
        if (!_holds_document(candidate)) continue;
        pid = candidate;
        logger().info("PIDEditorProcess#find_doc_process() -> True [pid=%d]", candidate);
        return true;
    }
    logger().debug("PIDEditorProcess#find_doc_process() -> False");
    return false;
}

bool PIDEditorProcess::is_open() {
    switch (watch) {
        case Watch::unfollowed: return true;
        case Watch::lifetime: return is_alive();
        case Watch::open_files: break;
    }
    return doc_in_open_files();
}

// Answers true when the document is listed or the listing is incomplete. It answers false only
// with no pid, a process that is gone, or a complete listing without the document.
bool PIDEditorProcess::doc_in_open_files() {
    const auto files = pid ? env.desktop.open_files(*pid) : std::nullopt;
    if (!files) {
        logger().info("PIDEditorProcess#doc_in_open_files() -> [NoSuchProcess, pid=%d]", pid.value_or(0));
        return false;
    }
    if (std::find(files->paths.begin(), files->paths.end(), doc_path) != files->paths.end()) return true;
    if (!files->complete) {
        logger().info("PIDEditorProcess#doc_in_open_files() -> [True, pid=%d, listing incomplete]", pid.value_or(0));
        return true;
    }
    return false;
}

Json PIDEditorProcess::editor_record() const {
    // A monitor watching by life, or one left unfollowed, is never recorded.
    if (editor_name.empty() || !pid || watch != Watch::open_files) return nullptr;
    return Json{{"name", editor_name},
                {"pid", *pid},
                {"application", app.id},
                {"application_name", app.name},
                {"executable", unicode::path_to_utf8(app.executable)}};
}

// Checks in this order: an integer pid, a running process with that id, the same program and user,
// then holds_document. pid is set before that last call because holds_document reads it, and it is
// cleared again on failure.
bool PIDEditorProcess::adopt(const Json& record) {
    auto recorded = record.find("pid");
    if (recorded == record.end() || !recorded->is_number_integer()) {
        logger().info("PIDEditorProcess#adopt() -> [False, no process recorded]");
        return false;
    }
    const long candidate = recorded->get<long>();
    std::optional<ProcessInfo> info;
    for (const auto& line : env.desktop.processes())
        if (line.pid == candidate) info = line;
    if (!info || !env.desktop.is_running(candidate)) {
        logger().info("PIDEditorProcess#adopt() -> [False, NoSuchProcess, pid=%d]", candidate);
        return false;
    }
    if (info->executable.empty() || !is_same_program(info->executable) || info->uid != env.desktop.current_uid()) {
        logger().info("PIDEditorProcess#adopt() -> [False, pid=%d runs %s]", candidate,
                      unicode::path_to_utf8(info->executable));
        return false;
    }
    pid = candidate;
    watch = Watch::open_files;
    if (!holds_document()) {
        logger().info("PIDEditorProcess#adopt() -> [False, pid=%d does not hold the document]", candidate);
        pid.reset();
        return false;
    }
    logger().info("PIDEditorProcess#adopt() -> [True, pid=%d]", candidate);
    return true;
}

bool PIDEditorProcess::is_alive() {
    // An unfollowed editor cannot be observed, so it always counts as alive.
    if (watch == Watch::unfollowed) return true;
    return pid && env.desktop.is_running(*pid);
}

}  // namespace tessark::linux::editors
