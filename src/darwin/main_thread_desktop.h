/*
 * Wraps another Desktop so that its calls can be made from any thread. Most methods pack the call
 * into a task with carry, and the caller waits for the main thread's answer. The status image and
 * title are queued without waiting. quarantine, user_defaults, preferred_languages and system_log
 * call the inner desktop directly on the calling thread. The wrapper holds the inner desktop and
 * the main thread only by reference, so both must outlive it and every task it has queued.
 */
#pragma once
// The desktop as every thread may use it: each call is carried to the main thread (see
// main_thread.h), where the system's services expect it. The editor monitors, queried by the
// background synchronisation pass, and the status animation's thread reach the desktop
// through it.
#include "darwin/desktop.h"
#include "darwin/main_thread.h"

namespace tessark::darwin {

class MainThreadDesktop final : public Desktop {
public:
    // Both references are stored as given, and nothing is called until a method is.
    MainThreadDesktop(Desktop& inner, MainThread& main) : inner_(inner), main_(main) {}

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
    // The return type is deduced from carry, so void calls and calls with a value share this one
    // helper. fn runs by reference on the main thread and stays alive because carry returns only
    // after it has run.
    template <typename F> auto _carry(F&& fn) { return carry(main_, std::forward<F>(fn)); }
    Desktop& inner_;
    MainThread& main_;
};

}  // namespace tessark::darwin
