#pragma once
// The narrow interface between the macOS shell and the system: every AppKit, Foundation and
// scripting service the shell and its editor monitors use, as plain C++ calls. The Cocoa side
// (src/darwin/cocoa/*.mm) is a thin table of system calls and holds no decision; every
// decision lies above this interface, so the shell builds and is tested on Linux against a
// scripted stand-in (tests/darwin).
//
// Every call expects the main thread, except user_defaults, preferred_languages and
// system_log, which any thread may call. Code on other threads reaches the desktop through
// MainThreadDesktop (main_thread_desktop.h), which carries the call over and waits for it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/util/json.h"

namespace tessark::darwin {

// A running application as the workspace lists it.
struct RunningApplication {
    std::string bundle_id;             // empty for a process without a bundle identifier
    std::filesystem::path bundle_path; // the application's bundle folder ("/Applications/X.app")
    long pid = 0;
};

// What the bundle of an application says about itself.
struct BundleInfo {
    std::string bundle_id;      // "CFBundleIdentifier"
    std::string name;           // "CFBundleName"
    std::string short_version;  // "CFBundleShortVersionString"; empty when absent
};

// The answer of an AppleScript run: its result as text when it ran, or the error.
struct ScriptAnswer {
    bool ok = false;
    std::string text;   // the result coerced to text ("" for no result)
    std::string error;  // the error message when ok is false
};

enum class AlertStyle { informational, warning };

// A modal alert. Buttons are added in the order given: the first is the default button.
struct AlertRequest {
    std::string title;        // the alert's message text (bold first line)
    std::string message;      // the informative text
    std::vector<std::string> buttons;
    AlertStyle style = AlertStyle::informational;
    // A text field below the texts (the check-in comment), width and height in points.
    std::optional<std::pair<int, int>> text_field;
};

struct AlertAnswer {
    int button = 0;           // position of the chosen button in AlertRequest::buttons
    std::string field_text;   // the text field's contents (empty without one)
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // ---- workspace --------------------------------------------------------------------------
    // Opens a URL with the system's default handler (browser, mail client); false when refused.
    virtual bool open_url(const std::string& url) = 0;
    // Opens a file or folder with its default application; false when refused.
    virtual bool open_file(const std::filesystem::path& path) = 0;
    // Opens a document with the application of a bundle identifier, default launch options,
    // without adding it to the recent items. True when the system accepted the request.
    virtual bool open_with_application(const std::filesystem::path& document, const std::string& bundle_id) = 0;
    // The bundle folder of the default application of a document; absent when there is none.
    virtual std::optional<std::filesystem::path> default_application(const std::filesystem::path& document) = 0;
    // The bundle identifier of the default handler of a URL scheme ("mailto"); absent when none.
    virtual std::optional<std::string> default_handler_for_scheme(const std::string& scheme) = 0;
    // The bundle of an application folder; absent when it is no readable bundle.
    virtual std::optional<BundleInfo> bundle_info(const std::filesystem::path& application) = 0;
    virtual std::vector<RunningApplication> running_applications() = 0;
    // The paths of the files a process holds open; absent when the process does not exist.
    virtual std::optional<std::vector<std::filesystem::path>> open_files(long pid) = 0;
    // Brings a running application to the front.
    virtual void activate_application(long pid) = 0;
    // Brings Tessark itself to the front.
    virtual void activate_self() = 0;

    // ---- scripting -----------------------------------------------------------------------------
    // Compiles and runs an AppleScript text and answers its result as text.
    virtual ScriptAnswer run_applescript(const std::string& source) = 0;

    // ---- dialogs and notifications -------------------------------------------------------------
    virtual AlertAnswer run_alert(const AlertRequest& alert) = 0;
    // A user notification, delivered at once with the default sound; user_info travels with it
    // and comes back when the user clicks it.
    virtual void deliver_notification(const std::string& title, const std::string& subtitle,
                                      const std::string& message,
                                      const std::map<std::string, std::string>& user_info) = 0;

    // ---- status item and its page ------------------------------------------------------------
    // Shows an image of the application's resources ("StatusIcon", "StatusIcon07") as the
    // status item's template image.
    virtual void set_status_image(const std::string& image_name) = 0;
    // The text beside the status item's image ("" for none).
    virtual void set_status_title(const std::string& title) = 0;
    // Runs a script text in the popover's page (one call of a page function).
    virtual void evaluate_page_script(const std::string& script) = 0;
    // Hides the popover; when reactivate is set, the application that was in front before it
    // opened comes back to the front.
    virtual void hide_popover(bool reactivate) = 0;
    virtual void show_about_panel() = 0;
    // Asks the application to quit (the quit check of the delegate runs first).
    virtual void terminate() = 0;

    // ---- files ---------------------------------------------------------------------------------
    // Moves a file or folder to the trash; false when the system refused.
    virtual bool move_to_trash(const std::filesystem::path& path) = 0;
    // Selects a file in a Finder window.
    virtual void reveal_in_finder(const std::filesystem::path& path) = 0;
    // Gives a downloaded file the quarantine properties of a web download from `source_url`, as
    // a browser does: Gatekeeper and the applications that open it treat it as coming from the
    // Internet. False when the system refused. Any thread.
    virtual bool quarantine(const std::filesystem::path& path, const std::string& source_url) = 0;
    // The Finder icon of a file rendered as PNG at the best representation for a square of
    // `size` points; absent when no PNG data results.
    virtual std::optional<std::string> file_icon_png(const std::filesystem::path& path, int size) = 0;

    // ---- configuration and identity -------------------------------------------------------------
    // The persistent user-defaults domain of the application's bundle identifier as a JSON
    // object (property-list values: text, numbers, booleans, arrays, dictionaries); an empty
    // object when the domain does not exist.
    virtual Json user_defaults() = 0;
    // The user's preferred languages in order ("de-CH", "fr", ...).
    virtual std::vector<std::string> preferred_languages() = 0;
    // The system's dynamic proxy configuration (SCDynamicStoreCopyProxies) as a JSON object;
    // empty when there is none.
    virtual Json system_proxies() = 0;

    // ---- system log ----------------------------------------------------------------------------
    // Writes one line to the system log. The line is used as a format whose every "%" is
    // already doubled by the caller.
    virtual void system_log(const std::string& format_safe_line) = 0;
};

}  // namespace tessark::darwin
