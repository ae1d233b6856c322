#pragma once
// The scripted desktop of the Linux shell's tests: the desktop's side of linux::Desktop played
// from tables and queues, and a main loop the test pumps by hand. It records every call that
// changes something (launches, opened URIs, alerts with their buttons, notifications, trash
// requests) and answers the rest from fields a test sets. Files stay real: documents and lock
// files lie in the test's temporary folder.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/desktop.h"
#include "linux/event_loop.h"
#include "tessark/base/clock.h"

namespace tessark::linux::test {

// A sleeper that records the pauses and returns at once; `on_sleep` lets the world change
// between a monitor's attempts.
class StepSleeper final : public Sleeper {
public:
    void sleep(double seconds) override {
        pauses.push_back(seconds);
        if (on_sleep) on_sleep(int(pauses.size()));
    }
    double total() const {
        double sum = 0;
        for (double p : pauses) sum += p;
        return sum;
    }
    std::vector<double> pauses;
    std::function<void(int pause_number)> on_sleep;
};

class SteppedClock final : public Clock {
public:
    double now() const override { return 1706707501.0 + t; }
    double monotonic() const override { return t; }
    double t = 100.0;
};

// Posted tasks wait until the test pumps them; ticks and watches are kept for the test to fire.
class ScriptedLoop final : public EventLoop {
public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void every(double seconds, std::function<void()> tick) override { ticks.emplace_back(seconds, std::move(tick)); }
    void watch(int fd, std::function<void()> ready) override { watches.emplace_back(fd, std::move(ready)); }
    int run() override { return code; }
    void quit(int c) override { code = c, quitted = true; }
    // Runs the posted tasks (and the ones they post) until none is left; answers how many ran.
    int pump();
    void tick_all();

    std::deque<std::function<void()>> tasks;
    std::vector<std::pair<double, std::function<void()>>> ticks;
    std::vector<std::pair<int, std::function<void()>>> watches;
    int code = 0;
    bool quitted = false;
};

struct AlertShown {
    AlertRequest request;
    AlertAnswer answer;
};

class ScriptedDesktop final : public Desktop {
public:
    static constexpr long UID = 1000;

    // ---- answers -----------------------------------------------------------------------------
    std::map<std::string, DesktopApplication> default_applications;  // by extension (".odt")
    // The process table: a process is running while it is listed here.
    std::map<long, ProcessInfo> table;
    std::map<long, OpenFiles> files_by_pid;
    // The answer of a launch; by default: started, with the pid `next_pid` (which is added to
    // the table as a child of pid 1 running the application's executable).
    std::function<Launched(const DesktopApplication&, const std::filesystem::path&)> on_launch;
    long next_pid = 4000;
    bool accept_uri = true;
    // Alert answers in order; an empty queue answers `default_answer`.
    std::deque<AlertAnswer> alert_answers;
    AlertAnswer default_answer{0, ""};
    std::function<void(const AlertRequest&)> on_alert;  // before it is answered
    std::deque<std::optional<Credentials>> credential_answers;
    std::function<bool(const std::filesystem::path&)> trash_answer;  // default: true
    std::optional<DesktopProxy> desktop_proxy;  // the desktop's proxy settings (none by default)

    // ---- what happened --------------------------------------------------------------------------
    std::vector<std::pair<DesktopApplication, std::filesystem::path>> launches;
    std::vector<std::string> opened_uris;
    std::vector<AlertShown> alerts;
    struct Notification {
        std::string title, message;
        std::map<std::string, std::string> data;
    };
    std::vector<Notification> notifications;
    std::vector<std::filesystem::path> trash_requests;
    std::vector<std::vector<MenuEntry>> tray_menus;  // every menu shown, in order

    // Adds a running process.
    void run_process(long pid, const std::filesystem::path& executable, long parent = 1, long uid = UID);
    void end_process(long pid);
    void hold(long pid, const std::filesystem::path& file, bool complete = true);

    // Desktop
    std::optional<DesktopApplication> default_application(const std::filesystem::path& document) override;
    Launched launch(const DesktopApplication& app, const std::filesystem::path& document) override;
    bool open_uri(const std::string& uri) override;
    std::vector<ProcessInfo> processes() override;
    bool is_running(long pid) override { return table.count(pid) > 0; }
    std::optional<OpenFiles> open_files(long pid) override;
    long current_uid() override { return UID; }
    AlertAnswer run_alert(const AlertRequest& alert) override;
    std::optional<Credentials> ask_credentials(const std::string& caption, const std::string& message) override;
    void notify(const std::string& title, const std::string& message,
                const std::map<std::string, std::string>& data) override;
    bool move_to_trash(const std::filesystem::path& path) override;
    void show_tray(const std::vector<MenuEntry>& menu) override { tray_menus.push_back(menu); }
    std::optional<DesktopProxy> proxy() override { return desktop_proxy; }
};

}  // namespace tessark::linux::test
