#pragma once
// The hidden main window of the program. It owns the tray icon and its flyout, receives the
// hand-over of a second instance (WM_COPYDATA, then WMAPP_OPENDOCS), the menu commands and the
// balloon clicks, and owns the message boxes. It is never shown.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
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
};
// The balloon-click event of the tray icon (WM_USER + 5).
inline constexpr UINT BALLOON_CLICK = WM_USER + 5;

class MainWindow : public Window {
public:
    explicit MainWindow(Window* parent = nullptr, HINSTANCE hinstance = nullptr);
    ~MainWindow() override;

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

    // The request texts received and not yet handled, in arrival order, each at most once.
    std::vector<std::string> documents_to_open;
    std::optional<std::string> notification_url;
    std::unique_ptr<FlyoutWindow> flyout;
    Controller* tk_controller = nullptr;
    // The icon file the tray shows ("tessark.ico" beside the executable by default).
    std::wstring icon_path;
    bool icon_added = false;

    static UINT msg_taskbar_created();
    static ::GUID icon_guid();
};

// The About box text, "Tessark <version> for Windows" in the chosen language.
std::string about_text();

// The text of a hand-over record: up to its first NUL, within cbData bytes.
std::string copydata_text(const COPYDATASTRUCT& data);

}  // namespace tessark::win32
