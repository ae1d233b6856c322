// The macOS OS adapter (see os_adapter.h).
#include "darwin/os_adapter.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "darwin/applescript.h"
#include "darwin/defaults_settings.h"
#include "darwin/editors/editors.h"
#include "darwin/mail.h"
#include "tessark/base/app_data.h"
#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/docs/document.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/dangerous_types.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/masking.h"
#include "tessark/net/origins.h"

namespace tessark::darwin {

namespace {

// Paths are logged and shown as UTF-8 text.
std::string utf8(const std::filesystem::path& path) { return unicode::path_to_utf8(path); }

}  // namespace

// Only references to the two desktops, the clock and the sleeper are kept, so they must outlive
// the adapter; data_dir is taken by value.
OSAdapter::OSAdapter(Desktop& desktop, Desktop& monitor_desktop, std::filesystem::path data_dir, Clock& clock,
                     Sleeper& sleeper)
    : desktop_(desktop), monitor_desktop_(monitor_desktop), data_dir_(std::move(data_dir)), clock_(clock),
      sleeper_(sleeper) {}

void OSAdapter::launch_browser(const std::string& url) {
    // Anything but a web address is refused before the desktop sees it, so a file path or another
    // scheme cannot be opened here; the URL is masked in the log.
    if (!origins::is_web_url(url)) {
        logger().warning("OSAdapter#launch_browser() -> [refused, not a web URL, url=%s]", masking::mask_url(url));
        return;
    }
    if (!desktop_.open_url(url))
        logger().warning("OSAdapter#launch_browser() -> [refused, url=%s]", masking::mask_url(url));
}

bool OSAdapter::is_dangerous_type(const std::filesystem::path& file) {
    // The extension list is checked first, then the file itself: a plain file named run with mode
    // 0744 has owner_exec set, so it counts as dangerous although its extension is not listed.
    if (dangerous_types::runs_code_on_macos(dangerous_types::extension_of(file))) return true;
    // Any file the system would run as a program: the executable bit of a plain file.
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // A missing file, a file whose status cannot be read, or a folder is not dangerous by this
    // test.
    if (error || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

void OSAdapter::launch_viewer(Document& doc) {
    if (is_dangerous_type(doc.filename)) {
        logger().warning("OSAdapter#launch_viewer() -> [refused, dangerous type, %s]", utf8(doc.filename));
        return;
    }
    // The copy carries the quarantine properties of a web download, as a browser's download
    // does, unless its server is on the administrators' list of trusted servers (the
    // counterpart of the intranet and trusted-sites zones, whose copies Windows leaves unmarked).
    // A server trusted only by the user's answer to the question is still a server of the web.
    if (auto url = doc.url()) {
        // The list is read again on each opening, and only the machine-wide list counts; a URL
        // without a derivable origin is never listed, so its copy is quarantined.
        auto origin = origins::origin_of(*url);
        const auto machine = read_trust_lists(*this).machine;
        const bool listed = origin && std::find(machine.begin(), machine.end(), *origin) != machine.end();
        // When quarantining fails, the adapter only logs it, and the file is still opened below.
        if (!listed && !desktop_.quarantine(doc.filename, *url))
            logger().warning("OSAdapter#launch_viewer() -> [quarantine refused, %s]", utf8(doc.filename));
    }
    if (!desktop_.open_file(doc.filename)) logger().warning("OSAdapter#launch_viewer() -> [refused, %s]", utf8(doc.filename));
}

LaunchResult OSAdapter::launch_editor(Document& doc) {
    if (is_dangerous_type(doc.filename)) {
        logger().warning("OSAdapter#launch_editor() -> [refused, dangerous type, %s]", utf8(doc.filename));
        return LaunchResult::error("dangerous_type");
    }
    // Editors are launched and watched through monitor_desktop_, because this runs on the work
    // thread. For an extension e, the settings key is SETTINGS_KEY_PATH followed by "\Editors\"
    // and e.
    return editors::launch_editor(doc, editors::Environment{monitor_desktop_, sleeper_},
                                  [this](const std::string& extension) {
                                      return settings(std::string(SETTINGS_KEY_PATH) + "\\Editors\\" + extension);
                                  });
}

bool OSAdapter::adopt_editor(Document& doc) {
    // A dangerous file is never adopted, just as it is never launched.
    if (is_dangerous_type(doc.filename)) return false;
    return editors::adopt_editor(doc, editors::Environment{monitor_desktop_, sleeper_});
}

std::optional<std::filesystem::path> OSAdapter::get_associated_application(const std::string&) {
    // There is no association lookup on this platform, so the answer is always absent.
    return std::nullopt;
}

void OSAdapter::shell_start(const std::string& file_or_url) {
    std::error_code error;
    const auto path = unicode::path_from_utf8(file_or_url);
    // An existing path is opened as a file and anything else as a URL; an error from exists counts
    // as not existing, so the text goes to open_url.
    const bool accepted = std::filesystem::exists(path, error) ? desktop_.open_file(path) : desktop_.open_url(file_or_url);
    if (!accepted) logger().warning("OSAdapter#shell_start() -> [refused, %s]", file_or_url);
}

void OSAdapter::attach_to_email(Document& doc) {
    const auto client = desktop_.default_handler_for_scheme("mailto");
    // Only Apple Mail and Outlook can be scripted; with no default client or any other client, the
    // adapter composes nothing and only logs an info line.
    if (!client || (*client != APPLE_MAIL && *client != OUTLOOK)) {
        logger().info("OSAdapter#attach_to_email() -> [unsupported mail client %s]", client.value_or("None"));
        return;
    }
    // Both clients let through above have a script, so script holds a value when it is used below.
    const auto script = compose_mail_script(*client, mail_content(doc.metadata));
    const ScriptAnswer answer = desktop_.run_applescript(*script);
    if (!answer.ok) logger().error("OSAdapter#attach_to_email() -> [client=%s, error=%s]", *client, answer.error);
}

bool OSAdapter::checkin_dialog(Document& doc) {
    AlertRequest request;
    request.title = fill(_("Finished editing \"{document}\". Would you like to check in the document?"),
                         {{"document", utf8(doc.filename.filename())}});
    request.message = _("Comment:");
    request.buttons = {_("Yes"), _("No")};
    request.text_field = std::make_pair(CHECKIN_COMMENT_WIDTH, CHECKIN_COMMENT_HEIGHT);
    // Asked on the main thread; the check-in below runs on the calling thread.
    const AlertAnswer answer = monitor_desktop_.run_alert(request);
    // Button 0 is "Yes", the first button, and any other answer declines.
    if (answer.button != 0) return false;
    // Without a callback or a controller, the document counts as not checked in.
    Controller* controller = tk_controller ? tk_controller() : nullptr;
    if (!controller) return false;
    // A comment of nothing but blanks is no comment.
    const bool blank = answer.field_text.find_first_not_of(" \t\r\n") == std::string::npos;
    return controller->checkin(doc, blank ? std::nullopt : std::optional<std::string>(answer.field_text));
}

void OSAdapter::reveal(const std::filesystem::path& path) { desktop_.reveal_in_finder(path); }

void OSAdapter::reveal_app_data_folder() {
    // The folder is created first, so the Finder can open it even before anything has been stored.
    std::filesystem::create_directories(data_dir_);
    desktop_.open_with_application(data_dir_, "com.apple.finder");
}

std::filesystem::path OSAdapter::saved_copies_dir() const {
    auto documents = get_known_folder_path("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}");
    // When the Documents folder cannot be found, the copies go to the temporary directory instead.
    return documents.value_or(std::filesystem::temp_directory_path()) / "Tessark";
}

std::filesystem::path OSAdapter::save_locally(const std::filesystem::path& path, bool) {
    const std::filesystem::path folder = saved_copies_dir();
    std::filesystem::create_directories(folder);
    const double now = clock_.now();
    const double whole = std::floor(now);
    // For a fraction of 0.25, micros is 250000; for 0.9999996, it rounds to 1000000 and is capped
    // at 999999, so the stamp keeps six digits and stays in the same second.
    const auto micros = std::min(999999L, static_cast<long>((now - whole) * 1e6 + 0.5));
    std::tm tm = fmt::localtime(static_cast<std::time_t>(whole));
    // The local time goes as YYYYmmdd_HHMMSS followed by the six microsecond digits, and then an
    // underscore and the source's file name.
    const std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}{:06d}", tm, micros);
    const std::filesystem::path target = folder / unicode::path_from_utf8(stamp + "_" + utf8(path.filename()));
    // A file of the same name is replaced.
    std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing);
    // The copy gets the source's modification time, not the time it was copied.
    std::filesystem::last_write_time(target, std::filesystem::last_write_time(path));
    return target;
}

bool OSAdapter::move_to_trash(const std::filesystem::path& path) {
    // Up to TRASH_ATTEMPTS tries, with a TRASH_WAIT sleep between them and none after the last:
    // with 10 tries, that makes nine waits.
    for (int attempt = 1; attempt <= TRASH_ATTEMPTS; ++attempt) {
        const bool trashed = desktop_.move_to_trash(path);
        logger().debug("OSAdapter.move_to_trash() -> [filename=%s, res=%s]", utf8(path), trashed ? "True" : "False");
        if (trashed) return true;
        if (attempt < TRASH_ATTEMPTS) sleeper_.sleep(TRASH_WAIT);
    }
    return false;
}

void OSAdapter::alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    AlertRequest request;
    request.title = title;
    request.message = message;
    // An empty button list still gives one OK button, so the alert can be dismissed.
    request.buttons = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    desktop_.run_alert(request);
}

void OSAdapter::notify(const std::string& title, const std::string& subtitle, const std::string& message,
                       const std::map<std::string, std::string>& data) {
    desktop_.deliver_notification(title, subtitle, message, data);
}

bool OSAdapter::prompt(const std::string& title, const std::string& message, const std::string& yes,
                       const std::string& no) {
    AlertRequest request;
    request.title = title;
    request.message = message;
    // Only the exact default labels are replaced by translations; any other label is shown as
    // given.
    request.buttons = {yes == "Ja" ? _("Yes") : yes, no == "Abbrechen" ? _("Cancel") : no};
    // The answer is true only for the first button, the yes label.
    return desktop_.run_alert(request).button == 0;
}

std::string OSAdapter::dialog(const std::string& title, const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& choices) {
    // With no choices there is nothing to show, so the empty string is answered.
    if (choices.empty()) return {};
    AlertRequest request;
    request.title = title;
    request.message = message;
    // For choices (a, One), (b, Two), (c, Three), the buttons are Three, Two, One; button 0 maps
    // back to index 3-1-0 = 2, whose value is c.
    for (auto it = choices.rbegin(); it != choices.rend(); ++it) request.buttons.push_back(it->second);
    const int chosen = desktop_.run_alert(request).button;
    // An answer outside the buttons falls back to the first pair's value.
    if (chosen < 0 || chosen >= int(choices.size())) return choices.front().first;
    return choices[choices.size() - 1 - std::size_t(chosen)].first;
}

std::optional<Credentials> OSAdapter::prompt_for_credentials(const std::string&, const std::string&) {
    // Credentials are never asked for here, and the proxy credential methods below neither store
    // nor find anything.
    return std::nullopt;
}

std::filesystem::path OSAdapter::documents_store_path() { return data_dir_ / "Documents"; }

std::filesystem::path OSAdapter::readonly_documents_store_path() { return data_dir_ / "Read-only Documents"; }

Json OSAdapter::proxy_settings() { return proxy_settings_from_system(desktop_.system_proxies()); }

void OSAdapter::store_proxy_credentials(const std::string&, const std::string&, const std::string&) {}

std::optional<std::pair<std::string, std::string>> OSAdapter::load_proxy_credentials(const std::string&) {
    return std::nullopt;
}

std::unique_ptr<UserSystemSettings> OSAdapter::settings(const std::string& key_path) {
    // Settings go through monitor_desktop_, which can be used from any thread, so launch_editor
    // can read the editor settings on the work thread.
    return std::make_unique<DefaultsSettings>(monitor_desktop_, key_path);
}

}  // namespace tessark::darwin
