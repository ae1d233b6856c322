#pragma once
// The hidden main window of the program. It owns the tray icon and its flyout, receives the
// hand-over of a second instance (WM_COPYDATA, then WMAPP_OPENDOCS), the menu commands and the
// balloon clicks, and owns the message boxes. It is never shown.
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessark/base/util/guid.h"
#include "win32/flyout_window.h"
#include "win32/window.h"

namespace tessark {
class Controller;
}

namespace tessark::win32 {

// Identity of the tray icon: the same GUID brings it back in the same place.
inline constexpr const char* NOTIFICATION_ICON_GUID = "{99617B88-D24D-4389-84AD-9F7F485B3F6C}";
inline constexpr UINT NOTIFYICON_VERSION_4_VALUE = 4;

enum MenuCommand : UINT {
    IDM_ABOUT = 1023,
    IDM_QUIT = 1024,
    IDM_OPEN_DATA_FOLDER = 1025,
    IDM_CLEANUP = 1026,
    IDM_DIAGNOSTIC_REPORT = 1027,
    // Quit as the user chooses it in the tray menu: with documents in work it asks first.
    // IDM_QUIT quits without a question: it is the command other programs send (the
    // installer's close request), and what a Quit deferred by work in progress posts once
    // the user has answered.
    IDM_QUIT_ASKING = 1028,
};
// The balloon-click event of the tray icon (WM_USER + 5).
inline constexpr UINT BALLOON_CLICK = WM_USER + 5;

class MainWindow : public Window {
public:
    explicit MainWindow(Window* parent = nullptr, HINSTANCE hinstance = nullptr);
    ~MainWindow() override;

    // Marks work that a Quit must not cut short while it lives: a dialog or prompt waiting for
    // the user, a request being handled, a sync pass. Scopes nest.
    class Busy {
    public:
        explicit Busy(MainWindow& window);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        MainWindow& window_;
    };

    // Quit: the window is destroyed now, or, while work is in progress, once the last of it
    // has ended (never under an open dialog, whose answer stays the user's).
    void request_quit();
    // Quit from the tray menu: with documents in work the user is told how many stay checked
    // out and chooses whether to quit anyway (Controller::confirm_quit), then request_quit.
    // Neither WM_CLOSE, the installer's Quit command nor the end of the session asks: they must
    // not wait for a person, and documents in work stay in the store and are announced at the
    // next start.
    void quit_asking();
    // The text of the menu's Quit entry: it says when Quit waits for the work in progress.
    std::string quit_menu_text() const;
    // A NOTIFYICONDATAW that addresses the tray icon the way it was added (by its GUID).
    NOTIFYICONDATAW icon_data() const;
    // Every change of the tray icon goes through this call (Shell_NotifyIconW; a test may
    // watch the calls on their way).
    using NotifyIconFunction = std::function<BOOL(DWORD, NOTIFYICONDATAW*)>;
    NotifyIconFunction shell_notify = [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };

    // Adds the tray icon (at start and after each "TaskbarCreated").
    void do_create_icon();

    void on_taskbar_created(WPARAM wparam, LPARAM lparam);
    void on_destroy(WPARAM wparam, LPARAM lparam);
    void on_taskbar_notify(WPARAM wparam, LPARAM lparam);
    void on_command(WPARAM wparam, LPARAM lparam);
    void on_timer(WPARAM wparam, LPARAM lparam);
    void on_hide_flyout(WPARAM wparam, LPARAM lparam);
    void on_copydata(WPARAM wparam, LPARAM lparam);
    void on_opendocs(WPARAM wparam, LPARAM lparam);
    // Runs the entry chosen in a flyout row's menu (pending_document_action).
    void on_document_action(WPARAM wparam, LPARAM lparam);
    // "Create diagnostic report...": the report on the desktop for the last server used; the
    // user is told where it is, or why it could not be written.
    void create_diagnostic_report();

    // The request texts received and not yet handled, in arrival order, each at most once.
    std::vector<std::string> documents_to_open;
    // Runs after the queued request texts were handled (the sync ticks resume when they left
    // documents in work).
    std::function<void()> after_requests;
    std::optional<std::string> notification_url;
    std::unique_ptr<FlyoutWindow> flyout;
    // The entry of a flyout row's menu waiting for WMAPP_DOCUMENTACTION.
    std::optional<std::pair<DocumentPtr, DocumentAction>> pending_document_action;
    // True while the question before a Quit is open (a second Quit asks nothing).
    bool asking_quit = false;
    Controller* tk_controller = nullptr;
    // The icon file the tray shows ("tessark.ico" beside the executable by default).
    std::wstring icon_path;
    bool icon_added = false;
    // The icon shown in the tray, loaded from icon_path; freed with the window.
    HICON icon = nullptr;
    // Work in progress (Busy scopes alive), and a Quit that waits for it.
    int busy = 0;
    bool quit_requested = false;

    static UINT msg_taskbar_created();
    static ::GUID icon_guid();
};

// The About box text, "Tessark <version> for Windows" in the chosen language.
std::string about_text();

// The text of a hand-over record: up to its first NUL, within cbData bytes.
std::string copydata_text(const COPYDATASTRUCT& data);

}  // namespace tessark::win32
