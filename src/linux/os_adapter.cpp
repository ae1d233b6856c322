// The Linux OS adapter (see os_adapter.h).
#include "linux/os_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "linux/editors/editors.h"
#include "tessark/base/app_data.h"
#include "tessark/base/clock.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/dangerous_types.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/document.h"
#include "tessark/flow/controller.h"
#include "tessark/net/masking.h"
#include "tessark/net/origins.h"

namespace tessark::linux {

namespace {

// Converts through unicode::path_to_utf8 so that log lines and names built from paths carry UTF-8
// text.
std::string utf8(const std::filesystem::path& path) { return unicode::path_to_utf8(path); }

// Returns the first of the two variables that is set and not empty, trying the lower-case name
// first; a variable set to "" counts as unset, so an empty http_proxy lets HTTP_PROXY be used.
std::optional<std::string> _env(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::string(value);
    }
    return std::nullopt;
}

// The settings entry for a proxy's credentials is named by the MD5 hex digest of the netloc, so
// store_proxy_credentials and load_proxy_credentials meet on one name only when given the
// identical netloc string.
std::string _proxy_credentials_name(const std::string& netloc) { return crypto::md5_hex(netloc); }

// "http://host:port" for a proxy of the desktop's settings (an IPv6 address in brackets);
// absent without a host or a usable port.
std::optional<std::string> _proxy_url(const std::string& host, int port) {
    if (host.empty() || port < 1 || port > 65535) return std::nullopt;
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return fmt::format("http://{}:{}", ipv6 ? "[" + host + "]" : host, port);
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file://";
    for (unsigned char c : unicode::path_to_utf8(std::filesystem::absolute(path))) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            uri += char(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri;
}

OSAdapter::OSAdapter(Desktop& desktop, std::filesystem::path data_dir, Clock& clock, Sleeper& sleeper)
    : desktop_(desktop), data_dir_(std::move(data_dir)), clock_(clock), sleeper_(sleeper) {}

void OSAdapter::launch_browser(const std::string& url) {
    // Only web URLs reach the desktop; anything else is refused, and the log shows the URL masked.
    if (!origins::is_web_url(url)) {
        logger().warning("OSAdapter#launch_browser() -> [refused, not a web URL, url=%s]", masking::mask_url(url));
        return;
    }
    if (!desktop_.open_uri(url))
        logger().warning("OSAdapter#launch_browser() -> [refused, url=%s]", masking::mask_url(url));
}

// The extension lists are checked first, so a listed or ".desktop" name is refused even when no
// such file exists; the execute bits are looked at only for an existing regular file, and a
// missing file or a status error counts as not dangerous.
bool OSAdapter::is_dangerous_type(const std::filesystem::path& file) {
    const std::string extension = dangerous_types::extension_of(file);
    if (dangerous_types::runs_code_on_windows(extension) || dangerous_types::runs_code_on_macos(extension) ||
        extension == ".desktop")
        return true;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    // Any one execute bit is enough: mode 0744 is dangerous, 0644 is not.
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

void OSAdapter::launch_viewer(Document& doc) {
    if (is_dangerous_type(doc.filename)) {
        logger().warning("OSAdapter#launch_viewer() -> [refused, dangerous type, %s]", utf8(doc.filename));
        return;
    }
    if (!desktop_.open_uri(file_uri(doc.filename)))
        logger().warning("OSAdapter#launch_viewer() -> [refused, %s]", utf8(doc.filename));
}

LaunchResult OSAdapter::launch_editor(Document& doc) {
    // Unlike the viewer, a refusal here is also returned to the caller, as the error
    // "dangerous_type".
    if (is_dangerous_type(doc.filename)) {
        logger().warning("OSAdapter#launch_editor() -> [refused, dangerous type, %s]", utf8(doc.filename));
        return LaunchResult::error("dangerous_type");
    }
    return editors::launch_editor(doc, editors::Environment{desktop_, sleeper_},
                                  [this](const std::string& extension) {
                                      // Each extension gets its own settings key below
                                      // SETTINGS_KEY_PATH, e.g. ".docx" reads from
                                      // SETTINGS_KEY_PATH + "\Editors\.docx".
                                      return settings(std::string(SETTINGS_KEY_PATH) + "\\Editors\\" + extension);
                                  });
}

bool OSAdapter::adopt_editor(Document& doc) {
    // Refused silently: false, with nothing logged.
    if (is_dangerous_type(doc.filename)) return false;
    return editors::adopt_editor(doc, editors::Environment{desktop_, sleeper_});
}

std::optional<std::filesystem::path> OSAdapter::get_associated_application(const std::string& extension) {
    // The association is by type, which the desktop guesses from a name with that extension.
    auto app = desktop_.default_application(data_dir_ / ("associated" + extension));
    // An application the desktop knows but without an executable path counts as none.
    if (!app || app->executable.empty()) return std::nullopt;
    return app->executable;
}

// The text is tried as a path first: an existing file or folder is opened as a file URI after the
// dangerous-type check; only when nothing exists there is it opened as a web URL. A status error
// makes exists() false, so such a text falls through to the URL check. Every refusal or failed
// open logs one warning.
void OSAdapter::shell_start(const std::string& file_or_url) {
    std::error_code error;
    const auto path = unicode::path_from_utf8(file_or_url);
    bool accepted = false;
    if (std::filesystem::exists(path, error)) {
        accepted = !is_dangerous_type(path) && desktop_.open_uri(file_uri(path));
    } else if (origins::is_web_url(file_or_url)) {
        accepted = desktop_.open_uri(file_or_url);
    }
    if (!accepted) logger().warning("OSAdapter#shell_start() -> [refused, %s]", masking::mask_url(file_or_url));
}

// Only logs; no attachment is made.
void OSAdapter::attach_to_email(Document& doc) {
    logger().info("OSAdapter#attach_to_email() -> [no mail client support on this desktop, %s]",
                  utf8(doc.filename.filename()));
}

// True only when "Yes" (button 0) is chosen, a controller is available and its check-in returns
// true; "No", a closed dialog, an unset tk_controller or one that returns null all give false
// without a check-in.
bool OSAdapter::checkin_dialog(Document& doc) {
    AlertRequest request;
    request.title = fill(_("Finished editing \"{document}\". Would you like to check in the document?"),
                         {{"document", utf8(doc.filename.filename())}});
    request.message = _("Comment:");
    request.buttons = {_("Yes"), _("No")};
    request.text_field = true;
    const AlertAnswer answer = desktop_.run_alert(request);
    if (answer.button != 0) return false;
    Controller* controller = tk_controller ? tk_controller() : nullptr;
    if (!controller) return false;
    // A comment of nothing but blanks is no comment.
    const bool blank = answer.field_text.find_first_not_of(" \t\r\n") == std::string::npos;
    return controller->checkin(doc, blank ? std::nullopt : std::optional<std::string>(answer.field_text));
}

// A path that does not exist is not a directory, so its parent folder is opened; the result of the
// open is ignored.
void OSAdapter::reveal(const std::filesystem::path& path) {
    // File managers differ in how they select a file; its folder is opened.
    desktop_.open_uri(file_uri(std::filesystem::is_directory(path) ? path : path.parent_path()));
}

void OSAdapter::reveal_app_data_folder() {
    // The folder is created first so the file manager is handed a folder that exists; this
    // overload throws std::filesystem::filesystem_error when it cannot be made.
    std::filesystem::create_directories(data_dir_);
    desktop_.open_uri(file_uri(data_dir_));
}

std::filesystem::path OSAdapter::saved_copies_dir() const {
    auto documents = get_known_folder_path("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}");
    // Falls back to the temporary folder when the known-folder look-up yields nothing.
    return documents.value_or(std::filesystem::temp_directory_path()) / "Tessark";
}

// The copy is named by local time to the microsecond, then "_" and the original name: at
// 14:03:07.25 a file "report.pdf" becomes "<yyyymmdd>_140307250000_report.pdf". copy_file and
// last_write_time throw on failure.
std::filesystem::path OSAdapter::save_locally(const std::filesystem::path& path, bool reveal_copy) {
    const std::filesystem::path folder = saved_copies_dir();
    std::filesystem::create_directories(folder);
    const double now = clock_.now();
    const double whole = std::floor(now);
    // Rounding can reach a full second (0.9999996 s gives 1000000), which would print seven
    // digits; the clamp keeps six.
    const auto micros = std::min(999999L, static_cast<long>((now - whole) * 1e6 + 0.5));
    std::tm tm = fmt::localtime(static_cast<std::time_t>(whole));
    const std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}{:06d}", tm, micros);
    const std::filesystem::path target = folder / unicode::path_from_utf8(stamp + "_" + utf8(path.filename()));
    // Two copies of one name made within the same microsecond share a target, and the later
    // replaces the earlier.
    std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing);
    // The copy keeps the original's modification time rather than the time of copying.
    std::filesystem::last_write_time(target, std::filesystem::last_write_time(path));
    if (reveal_copy) reveal(target);
    return target;
}

bool OSAdapter::move_to_trash(const std::filesystem::path& path) {
    // TRASH_ATTEMPTS tries with a TRASH_WAIT pause between them but none after the last: 10 tries
    // and at most 9 pauses of 0.5 s, 4.5 s of waiting in all.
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
    // Without buttons a single untranslated "OK" is shown; which button closes the alert is
    // ignored.
    request.buttons = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    desktop_.run_alert(request);
}

// The subtitle is not passed on to the desktop.
void OSAdapter::notify(const std::string& title, const std::string&, const std::string& message,
                       const std::map<std::string, std::string>& data) {
    // As the tray balloons: the title and the message.
    desktop_.notify(title, message, data);
}

bool OSAdapter::prompt(const std::string& title, const std::string& message, const std::string& yes,
                       const std::string& no) {
    AlertRequest request;
    request.title = title;
    request.message = message;
    // Only the exact default labels are swapped for translations; any other label is shown as
    // given. True only when the first button is chosen.
    request.buttons = {yes == "Ja" ? _("Yes") : yes, no == "Abbrechen" ? _("Cancel") : no};
    return desktop_.run_alert(request).button == 0;
}

std::string OSAdapter::dialog(const std::string& title, const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& choices) {
    // Without choices the dialog is not shown and the answer is an empty string.
    if (choices.empty()) return {};
    AlertRequest request;
    request.title = title;
    request.message = message;
    // The default (first) button is the last pair, Yes.
    for (auto it = choices.rbegin(); it != choices.rend(); ++it) request.buttons.push_back(it->second);
    const int chosen = desktop_.run_alert(request).button;
    // Any index outside the buttons, such as a closed dialog, gives the first pair's key.
    if (chosen < 0 || chosen >= int(choices.size())) return choices.front().first;
    return choices[choices.size() - 1 - std::size_t(chosen)].first;
}

std::optional<Credentials> OSAdapter::prompt_for_credentials(const std::string& caption, const std::string& message) {
    return desktop_.ask_credentials(caption, message);
}

std::filesystem::path OSAdapter::documents_store_path() { return data_dir_ / "Documents"; }

std::filesystem::path OSAdapter::readonly_documents_store_path() { return data_dir_ / "Read-only Documents"; }

Json proxy_settings_from(const DesktopProxy& proxy) {
    Json out = Json::object();
    // For "auto", a PAC URL goes to auto_config_url and turns discovery off; without one,
    // discovery is on and auto_config_url is null. Any other mode leaves both off and "proxies"
    // empty.
    out["auto_discovery"] = proxy.mode == "auto" && proxy.autoconfig_url.empty();
    out["auto_config_url"] = proxy.mode == "auto" && !proxy.autoconfig_url.empty() ? Json(proxy.autoconfig_url)
                                                                                     : Json(nullptr);
    Json proxies = Json::object();
    if (proxy.mode == "manual") {
        if (auto http = _proxy_url(proxy.http_host, proxy.http_port)) proxies["http"] = *http;
        if (auto https = _proxy_url(proxy.https_host, proxy.https_port)) proxies["https"] = *https;
        std::string ignored;
        for (const std::string& host : proxy.ignore_hosts) {
            if (host.empty()) continue;
            ignored += (ignored.empty() ? "" : ",") + host;
        }
        if (!ignored.empty()) proxies["no_proxy"] = ignored;
    }
    out["proxies"] = proxies;
    return out;
}

Json OSAdapter::proxy_settings() {
    auto http = _env("http_proxy", "HTTP_PROXY");
    auto https = _env("https_proxy", "HTTPS_PROXY");
    // Either environment proxy wins over the desktop; no_proxy alone does not, and the desktop is
    // asked only when neither is set. When the desktop has no settings either, the result is a
    // direct connection carrying at most the environment's no_proxy.
    if (!http && !https) {
        if (auto desktop = desktop_.proxy()) return proxy_settings_from(*desktop);
    }
    Json proxies = Json::object();
    if (http) proxies["http"] = *http;
    if (https) proxies["https"] = *https;
    if (auto none = _env("no_proxy", "NO_PROXY")) proxies["no_proxy"] = *none;
    Json out = Json::object();
    out["auto_discovery"] = false;
    out["auto_config_url"] = nullptr;
    out["proxies"] = proxies;
    return out;
}

void OSAdapter::store_proxy_credentials(const std::string& netloc, const std::string& username,
                                        const std::string& password) {
    // The pair is sealed as the single text "username:password".
    UserSettings()->set_encrypted(_proxy_credentials_name(netloc), username + ":" + password);
}

std::optional<std::pair<std::string, std::string>> OSAdapter::load_proxy_credentials(const std::string& netloc) {
    const std::optional<std::string> text = UserSettings()->get_decrypted(_proxy_credentials_name(netloc));
    if (!text || text->empty()) return std::nullopt;
    // Split at the first colon: "user:pa:ss" gives ("user", "pa:ss"). A missing, empty or
    // colon-free text gives no credentials.
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::make_pair(text->substr(0, colon), text->substr(colon + 1));
}

std::unique_ptr<UserSystemSettings> OSAdapter::settings(const std::string& key_path) {
    // Each call returns a new settings object for the key path; nothing is cached.
    return std::make_unique<UserSystemSettings>(key_path);
}

}  // namespace tessark::linux
