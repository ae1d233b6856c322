#pragma once
// The Cocoa side of the desktop interface: one small Objective-C++ file per concern, each a
// table of system calls without decisions of its own. Built only on macOS; nothing here runs
// on the build machines of the project (see the README's macOS section).
#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include "darwin/desktop.h"
#include "darwin/main_thread.h"

namespace tessark::darwin::cocoa {

NSString* ns(const std::string& text);
std::string utf8(NSString* text);
NSURL* file_url(const std::filesystem::path& path);
// A property-list value as JSON (strings, numbers, booleans, data, arrays, dictionaries).
Json json_from_plist(id value);
// Brings Tessark to the front (the call that macOS 14 and later expect, the older one before).
void bring_to_front();

class CocoaDesktop final : public Desktop {
public:
    // The status item's view controller calls back with the web view and the status item.
    WKWebView* web_view = nil;
    NSStatusItem* status_item = nil;
    NSPopover* popover = nil;
    NSRunningApplication* front_app = nil;
    // The global monitor of mouse clicks outside Tessark while the popover is shown.
    id outside_click_monitor = nil;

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
};

// The main thread's run loop: tasks run in the common modes, so also while a modal alert is
// open.
class CocoaMainThread final : public MainThread {
public:
    bool is_main_thread() const override;
    void post(std::function<void()> task) override;
};

}  // namespace tessark::darwin::cocoa
