#pragma once
// The scripted desktop of the macOS shell's tests: the system's side of darwin::Desktop played
// from tables and queues. It records every call that changes something (opened URLs and
// documents, scripts run, alerts with their buttons, notifications, status images, page
// scripts, trash requests) and answers the rest from fields a test sets. Files stay real: the
// documents, owner files and saved copies lie in the test's temporary folder.
//
// PumpedMainThread is the main thread's event loop of the tests: tasks posted from other
// threads wait in a queue until the test (on the main thread) pumps them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "darwin/desktop.h"
#include "darwin/main_thread.h"
#include "tessark/base/clock.h"

namespace tessark::darwin::test {

class PumpedMainThread final : public MainThread {
public:
    bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }
    void post(std::function<void()> task) override;
    // Runs the queued tasks; answers how many ran.
    int pump();
    // Waits up to `seconds` for at least one task and runs what is queued; answers how many ran.
    int pump_for(double seconds);
    // Pumps until `done` holds or `seconds` pass; answers whether it held.
    bool pump_until(const std::function<bool()>& done, double seconds = 10.0);
    std::size_t queued();
    // Waits up to `seconds` until a task is queued, without running it.
    bool wait_queued(double seconds);

private:
    std::thread::id main_id_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// A sleeper that records the pauses and returns at once (optionally calling a hook).
class RecordingSleeper final : public Sleeper {
public:
    void sleep(double seconds) override {
        {
            std::lock_guard guard(mutex);
            pauses.push_back(seconds);
        }
        if (on_sleep) on_sleep(seconds);
    }
    double total() {
        std::lock_guard guard(mutex);
        double sum = 0;
        for (double p : pauses) sum += p;
        return sum;
    }
    std::mutex mutex;
    std::vector<double> pauses;
    std::function<void(double)> on_sleep;
};

class FixedClock final : public Clock {
public:
    double now() const override { return wall; }
    double monotonic() const override { return wall; }
    double wall = 1706707501.123456;  // 2024-01-31 13:25:01.123456 UTC
};

struct AlertShown {
    AlertRequest request;
    AlertAnswer answer;
};

class ScriptedDesktop final : public Desktop {
public:
    // ---- answers -----------------------------------------------------------------------------
    std::map<std::string, std::filesystem::path> default_applications;  // by extension (".docx")
    std::map<std::string, BundleInfo> bundles;                           // by bundle folder
    std::optional<std::string> mailto_handler;
    std::vector<RunningApplication> running;
    std::map<long, std::vector<std::filesystem::path>> open_files_by_pid;
    bool accept_open = true;  // the workspace accepts documents
    // Answers of scripts: the first rule whose text the script contains answers it; no rule
    // answers ("", ok).
    std::vector<std::pair<std::string, std::function<ScriptAnswer(const std::string&)>>> script_rules;
    // Alert answers by position; an empty queue answers button `default_button` (the last
    // one when there are fewer).
    std::deque<AlertAnswer> alert_answers;
    int default_button = 0;
    std::function<void(const AlertRequest&)> on_alert;  // before it is answered
    std::function<bool(const std::filesystem::path&)> trash_answer;  // default: true
    std::map<std::string, std::string> icons;                       // PNG bytes by path
    Json defaults = Json::object();
    std::vector<std::string> languages{"en-US"};
    Json proxies = Json::object();
    std::function<void(long pid, int call)> on_open_files;  // each open_files call

    // ---- what happened --------------------------------------------------------------------------
    std::vector<std::string> opened_urls;
    std::vector<std::filesystem::path> opened_files;
    std::vector<std::pair<std::filesystem::path, std::string>> opened_with;
    std::vector<std::string> scripts;
    std::vector<AlertShown> alerts;
    struct Notification {
        std::string title, subtitle, message;
        std::map<std::string, std::string> user_info;
    };
    std::vector<Notification> notifications;
    std::vector<std::string> status_images;
    std::vector<std::string> page_scripts;
    std::vector<bool> popover_hidden;  // the reactivate flag of each hide
    std::vector<std::filesystem::path> trash_requests;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::pair<std::filesystem::path, std::string>> quarantined;  // file, source URL
    std::vector<std::string> system_log_lines;
    std::vector<long> activated;
    int about_panels = 0, terminations = 0, self_activations = 0, icon_renderings = 0;
    // The threads that called the desktop (the shell promises the main thread for every call
    // but user_defaults, preferred_languages and system_log, which are not recorded).
    std::vector<std::thread::id> calling_threads;

    // Adds an application: its bundle, and optionally a running process.
    void add_application(const std::string& bundle_id, const std::string& name, const std::filesystem::path& folder,
                         std::optional<long> pid = std::nullopt, const std::string& short_version = "16.80");

    // Desktop
    bool open_url(const std::string& url) override;
    bool open_file(const std::filesystem::path& path) override;
    bool open_with_application(const std::filesystem::path& document, const std::string& bundle_id) override;
    std::optional<std::filesystem::path> default_application(const std::filesystem::path& document) override;
    std::optional<std::string> default_handler_for_scheme(const std::string& scheme) override;
    std::optional<BundleInfo> bundle_info(const std::filesystem::path& application) override;
    std::vector<RunningApplication> running_applications() override;
    std::optional<std::vector<std::filesystem::path>> open_files(long pid) override;
    void activate_application(long pid) override;
    void activate_self() override;
    ScriptAnswer run_applescript(const std::string& source) override;
    AlertAnswer run_alert(const AlertRequest& alert) override;
    void deliver_notification(const std::string& title, const std::string& subtitle, const std::string& message,
                              const std::map<std::string, std::string>& user_info) override;
    void set_status_image(const std::string& image_name) override;
    void set_status_title(const std::string& title) override;
    void evaluate_page_script(const std::string& script) override;
    void hide_popover(bool reactivate) override;
    void show_about_panel() override;
    void terminate() override;
    bool move_to_trash(const std::filesystem::path& path) override;
    bool quarantine(const std::filesystem::path& path, const std::string& source_url) override;
    void reveal_in_finder(const std::filesystem::path& path) override;
    std::optional<std::string> file_icon_png(const std::filesystem::path& path, int size) override;
    Json user_defaults() override;
    std::vector<std::string> preferred_languages() override;
    Json system_proxies() override;
    void system_log(const std::string& format_safe_line) override;

private:
    void _called();
    std::mutex mutex_;
    int open_files_calls_ = 0;
};

}  // namespace tessark::darwin::test
