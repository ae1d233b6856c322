// The Windows desktop facade: shell launches, folders, message boxes and balloons.
// The credential prompt and the stored proxy credentials are in os_adapter_credentials.cpp.
#include "win32/os_adapter.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <stdexcept>

#include "tessark/base/app_data.h"
#include "tessark/docs/document.h"
#include "tessark/net/http/proxy_settings.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/unicode.h"
#include "win32/checkin_dialog.h"
#include "win32/editors/editors.h"
#include "win32/main_window.h"
#include "win32/outlook/mail_composer.h"
#include "win32/platform/trash.h"
#include "win32/web_shell.h"

namespace tessark::win32 {

namespace fs = std::filesystem;

namespace {

// Shared by the three message boxes: system-modal, and set to the foreground.
constexpr UINT BOX_FLAGS = MB_SYSTEMMODAL | MB_SETFOREGROUND;

// ShellExecuteW "open"; a failure of the shell becomes an error for the caller.
void _shell_open(const std::wstring& target, const wchar_t* directory = L"", int show = SW_SHOW) {
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, directory, show));
    // ShellExecuteW returns a value above 32 on success; 32 or less is an error code, which is
    // carried in the exception text.
    if (result <= 32) {
        throw std::runtime_error("ShellExecute failed for " + unicode::narrow(target) + ": " + std::to_string(result));
    }
}

// Widens first and then truncates to N - 1 wide characters, always ending with a NUL, so a long
// balloon title or message is cut to fit.
template <std::size_t N>
void _copy(wchar_t (&target)[N], const std::string& text) {
    const std::wstring wide = unicode::widen(text);
    std::wcsncpy(target, wide.c_str(), N - 1);
    target[N - 1] = L'\0';
}

}  // namespace

// Maps the button to an index: No gives 1, Yes gives 2, and Cancel or any other value gives 0. If
// there are too few choices for that index, the first pair's value is used; for example, two
// choices and Yes give choices[0]. An empty list gives an empty string.
std::string dialog_choice(int button, const std::vector<std::pair<std::string, std::string>>& choices) {
    std::size_t index = 0;
    if (button == IDNO) index = 1;
    if (button == IDYES) index = 2;
    if (index >= choices.size()) return choices.empty() ? std::string() : choices.front().first;
    return choices[index].first;
}

std::string save_locally_name(const fs::path& source, const SYSTEMTIME& t, int microseconds) {
    char stamp[32];
    // The stamp has 21 characters: 8 for the date, "_", 6 for the time and 6 for the microseconds,
    // within the 32-byte buffer. For example, a microseconds value of 42 is written as 000042.
    std::snprintf(stamp, sizeof(stamp), "%04u%02u%02u_%02u%02u%02u%06d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, microseconds);
    return std::string(stamp) + "_" + unicode::path_to_utf8(source.filename());
}

OSAdapter::OSAdapter(MainWindow& main_window, Sleeper& sleeper)
    : window(main_window), hwnd(main_window.hwnd), sleeper_(sleeper) {}

// ---- launching ----------------------------------------------------------------------------------

void OSAdapter::launch_browser(const std::string& url) { open_web_url(url, "OSAdapter#launch_browser()"); }

bool OSAdapter::is_dangerous_type(const fs::path& file) { return is_dangerous_file_type(file); }

void OSAdapter::launch_viewer(Document& doc) {
    // A dangerous type is only logged and refused, and the caller is told nothing; launch_editor
    // instead returns an error result.
    if (is_dangerous_file_type(doc.filename)) {
        logger().warning("OSAdapter#launch_viewer() -> [refused, dangerous type, %s]", unicode::path_to_utf8(doc.filename));
        return;
    }
    // The copy carries the zone of the server it came from, as a browser's download does.
    if (auto url = doc.url()) mark_of_the_web(doc.filename, *url);
    _shell_open(doc.filename.wstring(), nullptr, SW_SHOWNORMAL);
}

LaunchResult OSAdapter::launch_editor(Document& doc) {
    if (is_dangerous_file_type(doc.filename)) {
        logger().warning("OSAdapter#launch_editor() -> [refused, dangerous type, %s]", unicode::path_to_utf8(doc.filename));
        return LaunchResult::error("dangerous_type");
    }
    return editors::launch_editor(doc, *this);
}

bool OSAdapter::adopt_editor(Document& doc) { return editors::adopt_editor(doc, *this); }

std::optional<fs::path> OSAdapter::get_associated_application(const std::string& extension) {
    return editors::get_associated_application(extension);
}

// The text goes to the shell unchanged, so the shell decides whether it is a file or a URL.
void OSAdapter::shell_start(const std::string& file_or_url) { _shell_open(unicode::widen(file_or_url), nullptr, SW_SHOWNORMAL); }

void OSAdapter::attach_to_email(Document& doc) { outlook::compose_mail(doc.metadata, *this, sleeper_); }

bool OSAdapter::checkin_dialog(Document& doc) {
    // The Busy scope covers both the modal dialog and the check-in, so a Quit chosen meanwhile
    // waits. Cancel, or a missing controller, returns false without checking in.
    MainWindow::Busy asking(window);
    CheckinDialogBox box(unicode::path_to_utf8(doc.filename.filename()));
    if (box.do_modal() != IDOK) return false;
    if (!window.tk_controller) return false;
    return window.tk_controller->checkin(doc, box.comment);
}

// Opens the folder that contains the path, not the path itself.
void OSAdapter::reveal(const fs::path& path) { _shell_open(path.parent_path().wstring()); }

void OSAdapter::reveal_app_data_folder() { _shell_open(app_data_dir().wstring()); }

fs::path OSAdapter::save_locally(const fs::path& path, bool) {
    // The reveal flag is ignored. Copies go to a Tessark folder under Documents, or under
    // FALLBACK_FOLDER when that known folder cannot be resolved.
    fs::path base = get_known_folder_path(FOLDERID_DOCUMENTS_TEXT).value_or(fs::path(FALLBACK_FOLDER));
    const fs::path folder = base / "Tessark";
    fs::create_directories(folder);
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    FILETIME local{};
    FileTimeToLocalFileTime(&now, &local);
    SYSTEMTIME t{};
    FileTimeToSystemTime(&local, &t);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // FILETIME counts 100 ns ticks: dividing by 10 gives microseconds, and modulo 1 000 000 keeps
    // the part within the current second. For example, ticks ending in 1234567 give 123456.
    const int microseconds = static_cast<int>((ticks / 10) % 1000000);
    const fs::path target = folder / unicode::path_from_utf8(save_locally_name(path, t, microseconds));
    // CopyFileW keeps the timestamps and attributes.
    retrying_call("save_locally", path, [&] {
        // With fail-if-exists set to TRUE an existing file is never overwritten. The failure is
        // thrown as system_error for retrying_call to handle.
        if (!CopyFileW(path.wstring().c_str(), target.wstring().c_str(), TRUE))
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CopyFileW");
        return 0;
    }, sleeper_);
    return target;
}

bool OSAdapter::move_to_trash(const fs::path& path) { return win32::move_to_trash(path, hwnd, sleeper_); }

// ---- dialogs and notifications ----------------------------------------------------------------

void OSAdapter::alert(const std::string& title, const std::string& message, const std::vector<std::string>&) {
    // The button labels are ignored and the box always shows OK. The Busy scope keeps a Quit
    // waiting until the box is closed.
    MainWindow::Busy asking(window);
    MessageBoxW(hwnd, unicode::widen(message).c_str(), unicode::widen(title).c_str(),
                MB_OK | MB_ICONINFORMATION | BOX_FLAGS);
}

bool OSAdapter::prompt(const std::string& title, const std::string& message, const std::string&, const std::string&) {
    // The yes and no labels are ignored: OK answers true, while Cancel or closing the box answers
    // false.
    MainWindow::Busy asking(window);
    return MessageBoxW(hwnd, unicode::widen(message).c_str(), unicode::widen(title).c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION | BOX_FLAGS) == IDOK;
}

std::string OSAdapter::dialog(const std::string& title, const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& choices) {
    MainWindow::Busy asking(window);
    const int button = MessageBoxW(hwnd, unicode::widen(message).c_str(), unicode::widen(title).c_str(),
                                   MB_YESNOCANCEL | MB_ICONQUESTION | BOX_FLAGS);
    return dialog_choice(button, choices);
}

void OSAdapter::notify(const std::string& title, const std::string&, const std::string& message,
                       const std::map<std::string, std::string>& data) {
    const auto url = data.find("url");
    // A notification without a url clears the previous one, so a balloon click only ever opens the
    // link of the latest balloon.
    window.notification_url = url == data.end() ? std::nullopt : std::optional<std::string>(url->second);
    NOTIFYICONDATAW icon = window.icon_data();
    icon.uFlags |= NIF_INFO;
    _copy(icon.szInfo, message);
    _copy(icon.szInfoTitle, title);
    icon.uTimeout = 200;
    icon.dwInfoFlags = NIIF_NONE;
    // The balloon is a modification of the tray icon, addressed by its GUID and sent through
    // shell_notify like every other change to the icon.
    window.shell_notify(NIM_MODIFY, &icon);
}

// ---- local data and configuration -------------------------------------------------------------

fs::path OSAdapter::documents_store_path() { return app_data_dir() / "Documents"; }

fs::path OSAdapter::readonly_documents_store_path() { return app_data_dir() / "Read-only Documents"; }

Json OSAdapter::proxy_settings() { return http::get_proxy_settings(); }

// Each call creates a new settings object for the given key path.
std::unique_ptr<UserSystemSettings> OSAdapter::settings(const std::string& key_path) {
    return std::make_unique<UserSystemSettings>(key_path);
}

}  // namespace tessark::win32
