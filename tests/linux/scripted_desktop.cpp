// The scripted desktop and loop of the Linux shell's tests (see scripted_desktop.h).
#include "scripted_desktop.h"

namespace tessark::linux::test {

// Runs queued tasks until none are left and returns how many ran. Each task is taken off the queue
// before it runs, so any task it queues itself runs in the same pump, behind it.
int ScriptedLoop::pump() {
    int ran = 0;
    while (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
        ++ran;
    }
    return ran;
}

// Calls every tick once, whatever its seconds value.
void ScriptedLoop::tick_all() {
    for (auto& [seconds, tick] : ticks) tick();
}

void ScriptedDesktop::run_process(long pid, const std::filesystem::path& executable, long parent, long uid) {
    table[pid] = ProcessInfo{pid, parent, executable, uid};
}

// The held files go with the process, so open_files then answers nullopt, as for any ended
// process.
void ScriptedDesktop::end_process(long pid) {
    table.erase(pid);
    files_by_pid.erase(pid);
}

// Files add up per process; the complete flag is the one given last.
void ScriptedDesktop::hold(long pid, const std::filesystem::path& file, bool complete) {
    auto& files = files_by_pid[pid];
    files.paths.push_back(file);
    files.complete = complete;
}

// Looked up by the extension with its dot, such as ".odt"; an extension with no entry gives
// nullopt.
std::optional<DesktopApplication> ScriptedDesktop::default_application(const std::filesystem::path& document) {
    auto it = default_applications.find(document.extension().string());
    if (it == default_applications.end()) return std::nullopt;
    return it->second;
}

// Every launch is recorded. When on_launch is set it decides the result; otherwise a new process
// taken from next_pid starts running with the app's executable.
Launched ScriptedDesktop::launch(const DesktopApplication& app, const std::filesystem::path& document) {
    launches.emplace_back(app, document);
    if (on_launch) return on_launch(app, document);
    const long pid = next_pid++;
    run_process(pid, app.executable);
    return Launched{true, pid};
}

bool ScriptedDesktop::open_uri(const std::string& uri) {
    opened_uris.push_back(uri);
    return accept_uri;
}

std::vector<ProcessInfo> ScriptedDesktop::processes() {
    std::vector<ProcessInfo> out;
    for (const auto& [pid, info] : table) out.push_back(info);
    return out;
}

// An unknown pid gives nullopt; a known one that holds nothing gives a default OpenFiles.
std::optional<OpenFiles> ScriptedDesktop::open_files(long pid) {
    if (!table.count(pid)) return std::nullopt;
    auto it = files_by_pid.find(pid);
    return it == files_by_pid.end() ? OpenFiles{} : it->second;
}

// Queued answers are used in order, then default_answer; each alert is recorded with the answer it
// got.
AlertAnswer ScriptedDesktop::run_alert(const AlertRequest& alert) {
    if (on_alert) on_alert(alert);
    AlertAnswer answer = default_answer;
    if (!alert_answers.empty()) {
        answer = alert_answers.front();
        alert_answers.pop_front();
    }
    alerts.push_back({alert, answer});
    return answer;
}

std::optional<Credentials> ScriptedDesktop::ask_credentials(const std::string&, const std::string&) {
    if (credential_answers.empty()) return std::nullopt;
    auto answer = credential_answers.front();
    credential_answers.pop_front();
    return answer;
}

void ScriptedDesktop::notify(const std::string& title, const std::string& message,
                             const std::map<std::string, std::string>& data) {
    notifications.push_back({title, message, data});
}

bool ScriptedDesktop::move_to_trash(const std::filesystem::path& path) {
    trash_requests.push_back(path);
    return trash_answer ? trash_answer(path) : true;
}

}  // namespace tessark::linux::test
