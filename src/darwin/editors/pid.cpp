// The open-files monitor of macOS (see pid.h).
#include "darwin/editors/pid.h"

#include <fmt/format.h>

#include "darwin/desktop.h"
#include "tessark/base/clock.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin::editors {

std::string file_url(const std::filesystem::path& path) {
    std::string url = "file://";
    for (unsigned char c : unicode::path_to_utf8(path)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            url += char(c);
        } else {
            url += fmt::format("%{:02X}", c);
        }
    }
    return url;
}

// Members are initialised in their declaration order. app_url reads app_path, which is already
// set. doc_url must use the parameter because doc_path is declared after it. doc_path_nfc holds
// the composed (NFC) form, so a listed path that spells "é" as a single code point still matches a
// decomposed doc_path.
PIDEditorProcess::PIDEditorProcess(Environment env_, std::string bundle_id_, std::filesystem::path app_path_,
                                   std::filesystem::path doc_path_)
    : bundle_id(std::move(bundle_id_)),
      app_path(std::move(app_path_)),
      app_url(file_url(app_path)),
      doc_url(file_url(doc_path_)),
      doc_path(std::move(doc_path_)),
      doc_path_nfc(unicode::path_from_utf8(unicode::nfc(unicode::path_to_utf8(doc_path)))),
      env(env_) {
    filename = doc_path;
}

bool PIDEditorProcess::_open_with_application() { return env.desktop.open_with_application(doc_path, bundle_id); }

// The match is by bundle folder, not bundle identifier, so a copy of the same application
// installed elsewhere is not taken. The first match wins.
std::optional<long> PIDEditorProcess::get_pid() {
    for (const auto& app : env.desktop.running_applications()) {
        if (app.bundle_path == app_path) return app.pid;
    }
    return std::nullopt;
}

// Once a pid is known, later calls return it without a new lookup.
std::optional<long> PIDEditorProcess::_watched_pid() {
    if (!pid) pid = get_pid();
    return pid;
}

// Up to LAUNCH_CHECKS checks run one second apart with no sleep after the last, so at most about
// 14 s are spent waiting for the process to list the document.
LaunchResult PIDEditorProcess::launch() {
    if (!_open_with_application()) {
        logger().info("base.PIDEditorProcess#launch() -> [error]");
        return LaunchResult::error();
    }
    pid = get_pid();
    logger().info("base.PIDEditorProcess#launch() -> [ok, pid=%d]", pid.value_or(-1));
    for (int check = 1; check <= LAUNCH_CHECKS; ++check) {
        if (doc_in_open_files()) return LaunchResult::ok();
        if (check < LAUNCH_CHECKS) env.sleeper.sleep(1.0);
    }
    logger().info("base.PIDEditorProcess#launch() -> [ok, doc_in_open_files=False]");
    return LaunchResult::error("document_open_timeout");
}

// Without a pid the process counts as dead. Otherwise it is alive only while some running
// application reports that pid.
bool PIDEditorProcess::is_alive() {
    if (!pid) return false;
    for (const auto& app : env.desktop.running_applications()) {
        if (app.pid == *pid) return true;
    }
    return false;
}

// Open files that cannot be read are logged like a vanished process. Both path forms are compared
// against each listed file.
bool PIDEditorProcess::doc_in_open_files() {
    const auto watched = _watched_pid();
    if (!watched) {
        logger().debug("base.PIDEditorProcess#doc_in_open_files() -> [NoSuchProcess, pid=%d]", -1);
        return false;
    }
    const auto files = env.desktop.open_files(*watched);
    if (!files) {
        logger().debug("base.PIDEditorProcess#doc_in_open_files() -> [NoSuchProcess, pid=%d]", *watched);
        return false;
    }
    for (const auto& file : *files) {
        if (file == doc_path || file == doc_path_nfc) {
            logger().debug("base.PIDEditorProcess#doc_in_open_files() -> [True]");
            return true;
        }
    }
    logger().debug("base.PIDEditorProcess#doc_in_open_files() -> [False]");
    return false;
}

// Null means nothing is recorded: the monitor has no editor_name or never found its process.
Json PIDEditorProcess::editor_record() const {
    if (editor_name.empty() || !pid) return nullptr;
    return Json{{"name", editor_name},
                {"pid", *pid},
                {"bundle_id", bundle_id},
                {"application", unicode::path_to_utf8(app_path)}};
}

// A record without an integer "pid" is rejected. Otherwise the recorded process must still run and
// have this monitor's bundle folder.
bool PIDEditorProcess::adopt(const Json& record) {
    auto recorded = record.find("pid");
    if (recorded == record.end() || !recorded->is_number_integer()) {
        logger().info("base.PIDEditorProcess#adopt() -> [False, no process recorded]");
        return false;
    }
    const long recorded_pid = recorded->get<long>();
    std::optional<RunningApplication> running;
    for (const auto& app : env.desktop.running_applications())
        if (app.pid == recorded_pid) running = app;
    if (!running) {
        logger().info("base.PIDEditorProcess#adopt() -> [False, NoSuchProcess, pid=%d]", recorded_pid);
        return false;
    }
    if (running->bundle_path != app_path) {
        logger().info("base.PIDEditorProcess#adopt() -> [False, pid=%d runs %s]", recorded_pid,
                      unicode::path_to_utf8(running->bundle_path));
        return false;
    }
    // The pid is set before is_open because doc_in_open_files reads it through _watched_pid. It is
    // cleared on failure so the monitor keeps no process that does not hold the document.
    pid = recorded_pid;
    if (!is_open()) {
        logger().info("base.PIDEditorProcess#adopt() -> [False, pid=%d does not hold the document]", recorded_pid);
        pid.reset();
        return false;
    }
    logger().info("base.PIDEditorProcess#adopt() -> [True, pid=%d]", recorded_pid);
    return true;
}

}  // namespace tessark::darwin::editors
