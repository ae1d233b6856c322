// The tray main window: icon, menu, balloon click, flyout timer and the request hand-over.
#include "win32/main_window.h"

#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cwchar>

#include "tessark/base/app_data.h"
#include "tessark/flow/controller.h"
#include "tessark/flow/diagnostic_report.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/log_env.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/osutils.h"
#include "tessark/net/masking.h"
#include "tessark/base/util/unicode.h"
#include "win32/messages.h"
#include "win32/web_shell.h"

namespace tessark::win32 {

namespace {

// Writes at most N - 1 wide characters and then sets the last slot to NUL. A text that fills or
// exceeds the array, such as a long tip for szTip, is cut off but still terminated; wcsncpy alone
// would leave no terminator in that case.
template <std::size_t N>
void _copy(wchar_t (&target)[N], const std::wstring& text) {
    std::wcsncpy(target, text.c_str(), N - 1);
    target[N - 1] = L'\0';
}

}  // namespace

// Only the first "{}" of the translated text is replaced, and a translation without it is returned
// unchanged. For example, "Tessark {} for Windows" with a version of 1.2 gives "Tessark 1.2 for
// Windows".
std::string about_text() {
    const std::string text = _("Tessark {} for Windows");
    const std::size_t at = text.find("{}");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + version() + text.substr(at + 2);
}

// The id is registered once per process and kept in a function-local static.
// RegisterWindowMessageW gives every process the same id for the same name, which is how a
// restarted taskbar's broadcast is recognized.
UINT MainWindow::msg_taskbar_created() {
    static const UINT id = RegisterWindowMessageW(L"TaskbarCreated");
    return id;
}

::GUID MainWindow::icon_guid() { return std::bit_cast<::GUID>(*tessark::GUID::from_string(NOTIFICATION_ICON_GUID)); }

// The text is not trusted to be terminated: its length stops at the first NUL or at cbData /
// sizeof(wchar_t) characters, whichever comes first. For example, cbData 7 allows 3 characters and
// the odd byte is ignored. A null buffer or fewer than two bytes gives an empty string.
std::string copydata_text(const COPYDATASTRUCT& data) {
    if (!data.lpData || data.cbData < sizeof(wchar_t)) return "";
    const auto* text = static_cast<const wchar_t*>(data.lpData);
    const std::size_t limit = data.cbData / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < limit && text[length] != L'\0') ++length;
    return unicode::narrow(std::wstring_view(text, length));
}

// Every message is bound to its handler before the window exists. The flyout's class is registered
// here so the flyout window can be created later.
MainWindow::MainWindow(Window* parent_window, HINSTANCE instance) : Window(parent_window, instance) {
    class_name = L"Tessark";
    menu_name = L"Tessark";
    window_name = L"Tessark";
    icon_path = (log::executable_path().parent_path() / L"tessark.ico").wstring();
    on(msg_taskbar_created(), [this](WPARAM w, LPARAM l) { on_taskbar_created(w, l); });
    on(WM_DESTROY, [this](WPARAM w, LPARAM l) { on_destroy(w, l); });
    on(WMAPP_NOTIFYCALLBACK, [this](WPARAM w, LPARAM l) { on_taskbar_notify(w, l); });
    on(WM_COMMAND, [this](WPARAM w, LPARAM l) { on_command(w, l); });
    on(WM_TIMER, [this](WPARAM w, LPARAM l) { on_timer(w, l); });
    on(WMAPP_HIDEFLYOUT, [this](WPARAM w, LPARAM l) { on_hide_flyout(w, l); });
    on(WM_COPYDATA, [this](WPARAM w, LPARAM l) { on_copydata(w, l); });
    on(WMAPP_OPENDOCS, [this](WPARAM w, LPARAM l) { on_opendocs(w, l); });
    on(WMAPP_DOCUMENTACTION, [this](WPARAM w, LPARAM l) { on_document_action(w, l); });
    flyout = std::make_unique<FlyoutWindow>(this, hinstance);
    flyout->register_class();
}

// The flyout goes first. Zeroing GWLP_USERDATA before DestroyWindow detaches the window from this
// object while it is being torn down. The tray icon is deleted only if it was added, and the icon
// handle is freed last, once the tray no longer shows it.
MainWindow::~MainWindow() {
    flyout.reset();
    if (hwnd && IsWindow(hwnd)) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        if (icon_added) {
            NOTIFYICONDATAW data = icon_data();
            shell_notify(NIM_DELETE, &data);
        }
        DestroyWindow(hwnd);
    }
    hwnd = nullptr;
    if (icon) DestroyIcon(icon);
}

// The icon is addressed by its GUID alone (NIF_GUID), so uID plays no part. Callers OR further
// flags into uFlags before they send it.
NOTIFYICONDATAW MainWindow::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd;
    data.uID = 0;
    data.uFlags = NIF_GUID;
    data.guidItem = icon_guid();
    return data;
}

// Scopes nest by counting: each constructor adds one to busy.
MainWindow::Busy::Busy(MainWindow& window) : window_(window) { ++window_.busy; }

MainWindow::Busy::~Busy() {
    // Only the last scope to end acts. For example, busy 2 -> 1 just returns, while 1 -> 0 with
    // quit_requested set and a live hwnd posts IDM_QUIT, which then reaches request_quit with busy
    // at 0. If the post fails it is only logged, and quit_requested stays true.
    if (--window_.busy > 0 || !window_.quit_requested || !window_.hwnd) return;
    // The Quit is carried out from the message loop, after the stack of this work has unwound.
    if (!PostMessageW(window_.hwnd, WM_COMMAND, IDM_QUIT, 0))
        logger().error("The waiting Quit could not be posted: %d", static_cast<int>(GetLastError()));
}

// While work is in progress only the flag is set, logged just once, and Busy's destructor
// completes the Quit. Otherwise DestroyWindow leads to on_destroy, which removes the icon and ends
// the message loop. An already destroyed window (invalid handle) is accepted; any other failure is
// raised.
void MainWindow::request_quit() {
    if (busy > 0) {
        if (!quit_requested) logger().info("Quit waits for the dialog or the work in progress.");
        quit_requested = true;
        return;
    }
    logger().info("Goodbye!");
    if (!DestroyWindow(hwnd)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_WINDOW_HANDLE) raise_last_error("DestroyWindow", error);
    }
}

void MainWindow::quit_asking() {
    // Returns at once while a Quit is pending or the question is open, so a second click never
    // asks twice. Without a controller nothing needs confirming.
    if (quit_requested || asking_quit) return;
    if (tk_controller) {
        asking_quit = true;
        bool quit = false;
        try {
            quit = tk_controller->confirm_quit();
        } catch (...) {
            asking_quit = false;
            throw;
        }
        asking_quit = false;
        if (!quit) return;
    }
    request_quit();
}

std::string MainWindow::quit_menu_text() const {
    // A pending Quit takes precedence over the work it is waiting for.
    if (quit_requested) return _("Quitting when the open dialog or the current work ends");
    if (busy > 0) return _("Quit (waits for the open dialog or the current work)");
    return _("Quit");
}

void MainWindow::do_create_icon() {
    logger().info("do_create_icon()");
    NOTIFYICONDATAW data = icon_data();
    // NIF_MESSAGE routes the icon's events to WMAPP_NOTIFYCALLBACK, and NIF_SHOWTIP keeps the tip
    // visible under version 4.
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP | NIF_GUID;
    data.uCallbackMessage = WMAPP_NOTIFYCALLBACK;
    // Loaded once; "TaskbarCreated" adds the same icon again.
    if (!icon)
        icon = static_cast<HICON>(
            LoadImageW(hinstance, icon_path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    data.hIcon = icon;
    _copy(data.szTip, L"Tessark");
    // If the add fails, icon_added stays false, so the destructor does not try to delete an icon
    // that is absent.
    if (!shell_notify(NIM_ADD, &data)) {
        logger().info("Failed to add taskbar icon.");
        return;
    }
    icon_added = true;
    // The version is set only after a successful add. Version 4 puts the event in LOWORD(lParam),
    // which on_taskbar_notify reads.
    data.uVersion = NOTIFYICON_VERSION_4_VALUE;
    shell_notify(NIM_SETVERSION, &data);
}

// After the taskbar restarts its tray is empty, so the icon is added again with the same GUID and
// the handle already loaded.
void MainWindow::on_taskbar_created(WPARAM, LPARAM) { do_create_icon(); }

void MainWindow::on_destroy(WPARAM, LPARAM) {
    NOTIFYICONDATAW data = icon_data();
    shell_notify(NIM_DELETE, &data);
    // Clearing icon_added makes the destructor skip a second delete; PostQuitMessage(0) ends the
    // message loop with exit code 0.
    icon_added = false;
    PostQuitMessage(0);
}

void MainWindow::on_taskbar_notify(WPARAM, LPARAM lparam) {
    switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
        // A left click toggles the flyout: it is shown when it is hidden or not yet created, and
        // hidden when it is visible.
        if (flyout->hwnd && IsWindowVisible(flyout->hwnd))
            flyout->hide();
        else
            flyout->show();
        break;
    case WM_RBUTTONUP: {
        // The menu is rebuilt on each right click so the Quit entry reflects the current busy and
        // quit state.
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, IDM_ABOUT, unicode::widen(_("About")).c_str());
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_OPEN_DATA_FOLDER, unicode::widen(_("Open data folder")).c_str());
        AppendMenuW(menu, MF_STRING, IDM_CLEANUP, unicode::widen(_("Clean up local documents...")).c_str());
        AppendMenuW(menu, MF_STRING, IDM_DIAGNOSTIC_REPORT, unicode::widen(_("Create diagnostic report...")).c_str());
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // Quit is grayed while a Quit is pending or its question is open, matching the early
        // return in quit_asking.
        AppendMenuW(menu, MF_STRING | (quit_requested || asking_quit ? MF_GRAYED : 0), IDM_QUIT_ASKING,
                    unicode::widen(quit_menu_text()).c_str());
        POINT cursor{};
        GetCursorPos(&cursor);
        // The window is brought to the foreground before the menu opens, and WM_NULL is posted
        // after it closes; without both, a tray menu does not close when the user clicks outside
        // it.
        SetForegroundWindow(hwnd);
        // Without TPM_RETURNCMD the choice arrives later as WM_COMMAND to hwnd and is handled by
        // on_command. The menu can therefore be destroyed as soon as this call returns.
        TrackPopupMenu(menu, TPM_LEFTALIGN, cursor.x, cursor.y, 0, hwnd, nullptr);
        DestroyMenu(menu);
        post_message(hwnd, WM_NULL, 0, 0);
        break;
    }
    case BALLOON_CLICK:
        // Opens the link kept by the last notify(), if it carried one.
        if (notification_url) open_web_url(*notification_url, "MainWindow#on_taskbar_notify() [balloon click]");
        break;
    default:
        break;
    }
}

void MainWindow::on_command(WPARAM wparam, LPARAM) {
    const UINT command = LOWORD(wparam);
    switch (command) {
    case IDM_ABOUT:
        logger().info("Info window opened.");
        // Every command that needs the controller does nothing when none is set.
        if (tk_controller) tk_controller->os_adapter.alert("Tessark", about_text());
        break;
    case IDM_QUIT:
        request_quit();
        break;
    case IDM_QUIT_ASKING:
        quit_asking();
        break;
    case IDM_OPEN_DATA_FOLDER:
        if (tk_controller) tk_controller->os_adapter.reveal_app_data_folder();
        break;
    case IDM_CLEANUP:
        if (tk_controller) {
            tk_controller->store.cleanup_local_data();
            tk_controller->view_store.cleanup_local_data(0);
        }
        break;
    case IDM_DIAGNOSTIC_REPORT:
        create_diagnostic_report();
        break;
    default:
        logger().error("Unknown command %s", std::to_string(command));
        break;
    }
}

void MainWindow::create_diagnostic_report() {
    if (!tk_controller) return;
    // A Quit chosen meanwhile waits until the report is written.
    Busy working(*this);
    diagnostics::ReportOptions options;
    options.data_dir = app_data_dir();
    options.output_dir = diagnostics::default_output_dir();
    options.clock = &tk_controller->clock;
    try {
        auto result = diagnostics::create_report(tk_controller->os_adapter, tk_controller->documents(), options);
        tk_controller->os_adapter.alert(
            _("Diagnostic report"),
            fill(_("The diagnostic report was saved as \"{file}\". It holds no passwords, tokens or document "
                   "contents."),
                 {{"file", unicode::path_to_utf8(result.path)}}));
    } catch (const std::exception& error) {
        logger().error("MainWindow#create_diagnostic_report() -> %s", error.what());
        tk_controller->os_adapter.alert(_("Diagnostic report"),
                                        fill(_("The diagnostic report could not be written: {error}"),
                                             {{"error", error.what()}}));
    }
}

void MainWindow::on_timer(WPARAM wparam, LPARAM) {
    // Only the flyout timer is handled. It fires once: it is killed at the first tick, after which
    // the flyout may be shown again.
    if (wparam != HIDEFLYOUT_TIMER_ID) return;
    KillTimer(hwnd, HIDEFLYOUT_TIMER_ID);
    flyout->can_show = true;
}

void MainWindow::on_hide_flyout(WPARAM, LPARAM) { flyout->hide(); }

void MainWindow::on_copydata(WPARAM wparam, LPARAM lparam) {
    logger().info("on_copydata wparam=%d, lparam=%d", static_cast<long long>(wparam), static_cast<long long>(lparam));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!data) return;
    const std::string text = copydata_text(*data);
    // Only what follows the first colon is queued. For example, "x:abc" queues "abc", while "abc"
    // or "x:" queue nothing. The whole text is logged masked, before that check.
    const std::size_t colon = text.find(':');
    const std::string request = colon == std::string::npos ? text : text.substr(colon + 1);
    logger().info("lpData=%s", masking::mask_request_text(text));
    if (colon == std::string::npos || request.empty()) return;
    // A text already waiting is not queued again, so two hand-overs of the same request before
    // WMAPP_OPENDOCS open it once.
    if (std::find(documents_to_open.begin(), documents_to_open.end(), request) == documents_to_open.end())
        documents_to_open.push_back(request);
}

void MainWindow::on_document_action(WPARAM, LPARAM) {
    if (!pending_document_action) return;
    // The entry is moved out and cleared before the work starts, so a repeated
    // WMAPP_DOCUMENTACTION finds nothing. The flyout is hidden even when no controller is set.
    auto [doc, action] = std::move(*pending_document_action);
    pending_document_action.reset();
    if (flyout->hwnd) flyout->hide();
    if (!tk_controller) return;
    // A Quit chosen meanwhile waits until the entry has done its work.
    Busy working(*this);
    tk_controller->do_document_action(*doc, action);
}

void MainWindow::on_opendocs(WPARAM, LPARAM) {
    // Each text leaves the queue when its handling begins, so a nested call (from a dialog's
    // modal loop) never handles it a second time.
    Busy working(*this);
    while (!documents_to_open.empty()) {
        // Copied rather than referenced, because erasing the front element would leave a reference
        // to it dangling.
        const std::string request = documents_to_open.front();
        documents_to_open.erase(documents_to_open.begin());
        logger().info("Opening %s", masking::mask_request_text(request));
        if (tk_controller) tk_controller->register_and_handle(request);
    }
    // Runs once after the loop, even when the queue was empty or no controller is set, and still
    // inside the Busy scope.
    if (after_requests) after_requests();
}

}  // namespace tessark::win32
