// Each desktop call carried to the main thread (see main_thread_desktop.h).
#include "darwin/main_thread_desktop.h"

namespace tessark::darwin {

// Each carried call blocks the caller until the main thread has run it, so the lambda's captures
// by reference stay valid; on the main thread itself the call runs at once.
bool MainThreadDesktop::open_url(const std::string& url) {
    return _carry([&] { return inner_.open_url(url); });
}

bool MainThreadDesktop::open_file(const std::filesystem::path& path) {
    return _carry([&] { return inner_.open_file(path); });
}

bool MainThreadDesktop::open_with_application(const std::filesystem::path& document, const std::string& bundle_id) {
    return _carry([&] { return inner_.open_with_application(document, bundle_id); });
}

std::optional<std::filesystem::path> MainThreadDesktop::default_application(const std::filesystem::path& document) {
    return _carry([&] { return inner_.default_application(document); });
}

std::optional<std::string> MainThreadDesktop::default_handler_for_scheme(const std::string& scheme) {
    return _carry([&] { return inner_.default_handler_for_scheme(scheme); });
}

std::optional<BundleInfo> MainThreadDesktop::bundle_info(const std::filesystem::path& application) {
    return _carry([&] { return inner_.bundle_info(application); });
}

std::vector<RunningApplication> MainThreadDesktop::running_applications() {
    return _carry([&] { return inner_.running_applications(); });
}

std::optional<std::vector<std::filesystem::path>> MainThreadDesktop::open_files(long pid) {
    return _carry([&] { return inner_.open_files(pid); });
}

// Returning carry's void result is allowed in C++ and keeps every forwarder the same shape.
void MainThreadDesktop::activate_application(long pid) {
    return _carry([&] { return inner_.activate_application(pid); });
}

void MainThreadDesktop::activate_self() {
    return _carry([&] { return inner_.activate_self(); });
}

// The caller waits for the whole script to finish on the main thread, and a failure raised there
// is raised again here through carry.
ScriptAnswer MainThreadDesktop::run_applescript(const std::string& source) {
    return _carry([&] { return inner_.run_applescript(source); });
}

// The waiting thread is held until the user answers, while the main thread's event loop goes on
// running the alert.
AlertAnswer MainThreadDesktop::run_alert(const AlertRequest& alert) {
    return _carry([&] { return inner_.run_alert(alert); });
}

void MainThreadDesktop::deliver_notification(const std::string& title, const std::string& subtitle, const std::string& message, const std::map<std::string, std::string>& user_info) {
    return _carry([&] { return inner_.deliver_notification(title, subtitle, message, user_info); });
}

void MainThreadDesktop::set_status_image(const std::string& image_name) {
    // Nothing to wait for: the image is queued for the main thread, so the animation never
    // holds up anyone (and is never held up).
    if (main_.is_main_thread()) return inner_.set_status_image(image_name);
    // The name is captured by value because the caller may drop its string before the task runs;
    // this is captured too, so the wrapper must outlive queued tasks.
    main_.post([this, image_name] { inner_.set_status_image(image_name); });
}

void MainThreadDesktop::set_status_title(const std::string& title) {
    // Works like set_status_image: the title is set in place on the main thread, and elsewhere it
    // is queued as a copy without waiting.
    if (main_.is_main_thread()) return inner_.set_status_title(title);
    main_.post([this, title] { inner_.set_status_title(title); });
}

void MainThreadDesktop::evaluate_page_script(const std::string& script) {
    return _carry([&] { return inner_.evaluate_page_script(script); });
}

void MainThreadDesktop::hide_popover(bool reactivate) {
    return _carry([&] { return inner_.hide_popover(reactivate); });
}

void MainThreadDesktop::show_about_panel() {
    return _carry([&] { return inner_.show_about_panel(); });
}

void MainThreadDesktop::terminate() {
    return _carry([&] { return inner_.terminate(); });
}

bool MainThreadDesktop::move_to_trash(const std::filesystem::path& path) {
    return _carry([&] { return inner_.move_to_trash(path); });
}

bool MainThreadDesktop::quarantine(const std::filesystem::path& path, const std::string& source_url) {
    return inner_.quarantine(path, source_url);  // file properties: any thread
}

void MainThreadDesktop::reveal_in_finder(const std::filesystem::path& path) {
    return _carry([&] { return inner_.reveal_in_finder(path); });
}

std::optional<std::string> MainThreadDesktop::file_icon_png(const std::filesystem::path& path, int size) {
    return _carry([&] { return inner_.file_icon_png(path, size); });
}

Json MainThreadDesktop::user_defaults() {
    // The user defaults are read from any thread.
    return inner_.user_defaults();
}

// Not carried, like user_defaults: the inner desktop is called on the calling thread.
std::vector<std::string> MainThreadDesktop::preferred_languages() {
    return inner_.preferred_languages();
}

// Unlike the user defaults, the proxies are read on the main thread.
Json MainThreadDesktop::system_proxies() {
    return _carry([&] { return inner_.system_proxies(); });
}

void MainThreadDesktop::system_log(const std::string& format_safe_line) {
    // Written from the thread of the record: a log line must not wait for the main thread.
    inner_.system_log(format_safe_line);
}

}  // namespace tessark::darwin
