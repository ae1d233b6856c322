// The scripted desktop and the pumped main thread of the macOS shell's tests.
#include "darwin/scripted_desktop.h"

#include <algorithm>
#include <chrono>

#include "tessark/base/util/unicode.h"

namespace tessark::darwin::test {

// Appends under mutex_ because tasks are posted from other threads while the test thread pumps,
// then wakes every thread blocked in pump_for or wait_queued so their predicate sees the new task.
void PumpedMainThread::post(std::function<void()> task) {
    std::lock_guard guard(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
}

// Takes one task at a time and stops the first time it finds the queue empty, so tasks that a
// running task posts are run in this same call and counted too.
int PumpedMainThread::pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard guard(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock: a task that posts again would otherwise block forever on the
        // non-recursive mutex it already holds.
        task();
        ++ran;
    }
}

// The predicate form returns at once if a task is already queued and rechecks after spurious
// wakeups; on timeout it falls through and pump answers 0.
int PumpedMainThread::pump_for(double seconds) {
    {
        std::unique_lock guard(mutex_);
        posted_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return !tasks_.empty(); });
    }
    return pump();
}

// done is checked before any pumping, so a condition that already holds answers true at once; the
// deadline is checked only between rounds of up to 0.01 s each, so the call can overrun by one
// round plus the tasks it ran.
bool PumpedMainThread::pump_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump_for(0.01);
    }
    return true;
}

// Answers the predicate's last value: true as soon as a task is queued, false when the time runs
// out, and the queue is left untouched either way.
bool PumpedMainThread::wait_queued(double seconds) {
    std::unique_lock guard(mutex_);
    return posted_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return !tasks_.empty(); });
}

std::size_t PumpedMainThread::queued() {
    std::lock_guard guard(mutex_);
    return tasks_.size();
}

// Locks only for the push, so methods that call it and then take mutex_ themselves
// (set_status_image) do not nest the lock.
void ScriptedDesktop::_called() {
    std::lock_guard guard(mutex_);
    calling_threads.push_back(std::this_thread::get_id());
}

// The bundle is keyed by the folder's UTF-8 text, so bundle_info finds it only for the same
// spelling of the path; a repeated call replaces the bundle but appends a second running entry.
void ScriptedDesktop::add_application(const std::string& bundle_id, const std::string& name,
                                      const std::filesystem::path& folder, std::optional<long> pid,
                                      const std::string& short_version) {
    bundles[unicode::path_to_utf8(folder)] = BundleInfo{bundle_id, name, short_version};
    if (pid) running.push_back(RunningApplication{bundle_id, folder, *pid});
}

// The URL is recorded even when accept_open is false, so a test can see a refused attempt.
bool ScriptedDesktop::open_url(const std::string& url) {
    _called();
    opened_urls.push_back(url);
    return accept_open;
}

bool ScriptedDesktop::open_file(const std::filesystem::path& path) {
    _called();
    opened_files.push_back(path);
    return accept_open;
}

bool ScriptedDesktop::open_with_application(const std::filesystem::path& document, const std::string& bundle_id) {
    _called();
    opened_with.emplace_back(document, bundle_id);
    return accept_open;
}

// Only the extension is the key, with its dot: "Drawing.sketch" looks up ".sketch".
std::optional<std::filesystem::path> ScriptedDesktop::default_application(const std::filesystem::path& document) {
    _called();
    auto it = default_applications.find(unicode::path_to_utf8(document.extension()));
    if (it == default_applications.end()) return std::nullopt;
    return it->second;
}

// Only "mailto" is answered; every other scheme gets nullopt even when mailto_handler is set.
std::optional<std::string> ScriptedDesktop::default_handler_for_scheme(const std::string& scheme) {
    _called();
    if (scheme != "mailto") return std::nullopt;
    return mailto_handler;
}

std::optional<BundleInfo> ScriptedDesktop::bundle_info(const std::filesystem::path& application) {
    _called();
    auto it = bundles.find(unicode::path_to_utf8(application));
    if (it == bundles.end()) return std::nullopt;
    return it->second;
}

std::vector<RunningApplication> ScriptedDesktop::running_applications() {
    _called();
    return running;
}

std::optional<std::vector<std::filesystem::path>> ScriptedDesktop::open_files(long pid) {
    _called();
    // The hook runs before the answer is worked out, so it can edit running or open_files_by_pid
    // for this very call; the first call passes 1.
    if (on_open_files) on_open_files(pid, ++open_files_calls_);
    bool alive = false;
    for (const auto& app : running) alive = alive || app.pid == pid;
    // A pid missing from running answers nullopt, while a listed pid with no entry in
    // open_files_by_pid answers an empty list.
    if (!alive) return std::nullopt;
    auto it = open_files_by_pid.find(pid);
    if (it == open_files_by_pid.end()) return std::vector<std::filesystem::path>{};
    return it->second;
}

void ScriptedDesktop::activate_application(long pid) {
    _called();
    activated.push_back(pid);
}

void ScriptedDesktop::activate_self() {
    _called();
    ++self_activations;
}

ScriptAnswer ScriptedDesktop::run_applescript(const std::string& source) {
    _called();
    scripts.push_back(source);
    // Rules are tried in order by substring match, and the matching rule receives the whole
    // source.
    for (const auto& [needle, answer] : script_rules) {
        if (source.find(needle) != std::string::npos) return answer(source);
    }
    return ScriptAnswer{true, "", ""};
}

AlertAnswer ScriptedDesktop::run_alert(const AlertRequest& alert) {
    _called();
    if (on_alert) on_alert(alert);
    AlertAnswer answer;
    // Example: default_button 2 with buttons {"Yes", "No"} gives min(2, 1) = 1, the last button.
    answer.button = std::min(default_button, int(alert.buttons.size()) - 1);
    if (!alert_answers.empty()) {
        // A queued answer replaces the default whole, and its button is taken as queued, without
        // clamping.
        answer = alert_answers.front();
        alert_answers.pop_front();
    }
    alerts.push_back(AlertShown{alert, answer});
    return answer;
}

void ScriptedDesktop::deliver_notification(const std::string& title, const std::string& subtitle,
                                           const std::string& message,
                                           const std::map<std::string, std::string>& user_info) {
    _called();
    notifications.push_back({title, subtitle, message, user_info});
}

void ScriptedDesktop::set_status_image(const std::string& image_name) {
    _called();
    std::lock_guard guard(mutex_);
    status_images.push_back(image_name);
}

// The title is dropped; only the calling thread is recorded.
void ScriptedDesktop::set_status_title(const std::string&) { _called(); }

void ScriptedDesktop::evaluate_page_script(const std::string& script) {
    _called();
    page_scripts.push_back(script);
}

void ScriptedDesktop::hide_popover(bool reactivate) {
    _called();
    popover_hidden.push_back(reactivate);
}

void ScriptedDesktop::show_about_panel() {
    _called();
    ++about_panels;
}

void ScriptedDesktop::terminate() {
    _called();
    ++terminations;
}

bool ScriptedDesktop::move_to_trash(const std::filesystem::path& path) {
    _called();
    trash_requests.push_back(path);
    // With no trash_answer set, every trash request succeeds.
    return trash_answer ? trash_answer(path) : true;
}

bool ScriptedDesktop::quarantine(const std::filesystem::path& path, const std::string& source_url) {
    quarantined.emplace_back(path, source_url);  // any thread: not recorded as a desktop call
    return true;
}

void ScriptedDesktop::reveal_in_finder(const std::filesystem::path& path) {
    _called();
    revealed.push_back(path);
}

std::optional<std::string> ScriptedDesktop::file_icon_png(const std::filesystem::path& path, int) {
    _called();
    // Counts every request, including those answered with nullopt; the size argument plays no part
    // in the lookup.
    ++icon_renderings;
    auto it = icons.find(unicode::path_to_utf8(path));
    if (it == icons.end()) return std::nullopt;
    return it->second;
}

// Like preferred_languages and system_log, this skips _called and so leaves calling_threads
// unchanged.
Json ScriptedDesktop::user_defaults() {
    return defaults;
}

std::vector<std::string> ScriptedDesktop::preferred_languages() {
    return languages;
}

Json ScriptedDesktop::system_proxies() {
    _called();
    return proxies;
}

void ScriptedDesktop::system_log(const std::string& format_safe_line) {
    std::lock_guard guard(mutex_);
    system_log_lines.push_back(format_safe_line);
}

}  // namespace tessark::darwin::test
