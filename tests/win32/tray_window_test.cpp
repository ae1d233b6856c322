// The tray main window with real windows under the display: the seven-entry menu and its
// commands picked from the keyboard, the flyout shown and hidden by icon clicks, the balloon
// click opening the notification URL, and the check-in dialog answered by a user's hand.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/osutils.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "win32/checkin_dialog.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/os_adapter.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;

// One main window for the program (its class is registered once per process), with the real
// adapter and a Controller over a folder of its own.
class Tray : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        i18n::load("en");
        window = new MainWindow();
        window->register_class();
        window->create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
        window->do_create_icon();
        adapter = new OSAdapter(*window);
        documents = fs::path(ui::fresh_folder(L"tk-tray-docs"));
        controller = new Controller(documents, *adapter, system_clock(), system_sleeper());
        window->tk_controller = controller;
        controller->start();
    }
    void SetUp() override {
        ASSERT_NE(window->hwnd, nullptr);
        capture = std::make_shared<ui::Capture>();
        log::add_handler(capture);
    }
    void TearDown() override { log::remove_handler(capture); }

    // The icon event as the shell sends it with icon version 4 (event in the low word).
    static void icon_event(UINT event) { SendMessageW(window->hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(event, 0)); }
    static bool flyout_visible() { return window->flyout->hwnd && IsWindowVisible(window->flyout->hwnd); }

    static inline MainWindow* window = nullptr;
    static inline OSAdapter* adapter = nullptr;
    static inline Controller* controller = nullptr;
    static inline fs::path documents;
    std::shared_ptr<ui::Capture> capture;
};

TEST_F(Tray, IconIsAddedWithTheProgramsIcon) {
    EXPECT_TRUE(window->icon_added);
    EXPECT_EQ(capture->count("Failed to add taskbar icon."), 0);
    // "TaskbarCreated" adds it again.
    SendMessageW(window->hwnd, MainWindow::msg_taskbar_created(), 0, 0);
    EXPECT_EQ(capture->count("do_create_icon()"), 1);
}

TEST_F(Tray, RightClickShowsTheSevenEntryMenuAndAboutShowsTheVersion) {
    std::vector<std::wstring> items;
    std::wstring about_text_seen;
    {
        ui::Helper user([&] {
            HWND menu = ui::wait_for_window(ui::find_popup_menu, 10);
            if (!menu) return;
            items = ui::menu_items(menu);
            ui::choose_menu_item(menu, 0);  // About
            HWND box = ui::wait_for_window([] { return ui::find_dialog(L"Tessark", GetCurrentProcessId()); }, 10);
            if (!box) return;
            about_text_seen = ui::dialog_text(box);
            ui::press(box, IDOK);
        });
        icon_event(WM_RBUTTONUP);
        ui::pump_until([&] { return capture->count("Info window opened.") > 0 && !ui::find_dialog(L"Tessark", GetCurrentProcessId()); }, 20);
    }
    EXPECT_EQ(items, (std::vector<std::wstring>{L"About", L"", L"Open data folder", L"Clean up local documents...",
                                                 L"Create diagnostic report...", L"", L"Quit"}));
    EXPECT_EQ(capture->count("Info window opened."), 1);
    EXPECT_EQ(about_text_seen, unicode::widen("Tessark " + version() + " for Windows"));
}

TEST_F(Tray, CleanUpCommandEmptiesTheReadOnlyStore) {
    const fs::path readonly = adapter->readonly_documents_store_path() / "tk-tray-old";
    fs::create_directories(readonly);
    std::ofstream(readonly / "old.txt") << "old";
    fs::last_write_time(readonly / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
    bool asked = false;
    {
        ui::Helper user([&] {
            HWND menu = ui::wait_for_window(ui::find_popup_menu, 10);
            if (!menu) return;
            ui::choose_menu_item(menu, 3);  // Clean up local documents...
            // The store asks first; the user confirms.
            HWND box = ui::wait_for_window(
                [] { return ui::find_dialog(L"Clean up local documents", GetCurrentProcessId()); }, 10);
            if (!box) return;
            asked = true;
            ui::press(box, IDOK);
        });
        icon_event(WM_RBUTTONUP);
        ui::pump_until([&] { return !fs::exists(readonly); }, 20);
    }
    EXPECT_TRUE(asked);
    EXPECT_FALSE(fs::exists(readonly));
}

TEST_F(Tray, DiagnosticReportCommandWritesTheReportAndSaysWhere) {
    std::wstring told;
    {
        ui::Helper user([&] {
            HWND menu = ui::wait_for_window(ui::find_popup_menu, 10);
            if (!menu) return;
            ui::choose_menu_item(menu, 4);  // Create diagnostic report...
            HWND box = ui::wait_for_window([] { return ui::find_dialog(L"Diagnostic report", GetCurrentProcessId()); }, 60);
            if (!box) return;
            told = ui::dialog_text(box);
            ui::press(box, IDOK);
        });
        icon_event(WM_RBUTTONUP);
        ui::pump_until([&] { return !told.empty() && !ui::find_dialog(L"Diagnostic report", GetCurrentProcessId()); }, 90);
    }
    const std::string text = unicode::narrow(told);
    const auto open = text.find('"'), close = text.rfind('"');
    ASSERT_NE(open, close) << text;
    const fs::path report = unicode::path_from_utf8(text.substr(open + 1, close - open - 1));
    EXPECT_TRUE(fs::exists(report)) << text;
    EXPECT_EQ(report.extension(), ".zip");
    std::error_code ignored;
    fs::remove(report, ignored);
}

TEST_F(Tray, UnknownCommandIsLoggedAndChangesNothing) {
    SendMessageW(window->hwnd, WM_COMMAND, 4242, 0);
    EXPECT_EQ(capture->count("Unknown command 4242"), 1);
    EXPECT_TRUE(IsWindow(window->hwnd));
}

TEST_F(Tray, LeftClickTogglesTheFlyoutAndTheClosingClickDoesNotReopenIt) {
    icon_event(WM_LBUTTONUP);
    ASSERT_TRUE(flyout_visible());
    HWND list = GetDlgItem(window->flyout->hwnd, IDC_LISTBOX);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    wchar_t heading[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = heading;
    column.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    EXPECT_STREQ(heading, L"Documents");
    // Inside the work area.
    RECT rect{};
    GetWindowRect(window->flyout->hwnd, &rect);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_GE(rect.left, work.left);
    EXPECT_LE(rect.right, work.right);
    EXPECT_GE(rect.top, work.top);
    EXPECT_LE(rect.bottom, work.bottom);
    // A double click below the last row opens nothing.
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 300));

    // The click that closes it: the flyout hides and the same click does not show it again.
    PostMessageW(window->hwnd, WMAPP_HIDEFLYOUT, 0, 0);
    ui::pump_until([] { return !flyout_visible(); }, 5);
    EXPECT_FALSE(flyout_visible());
    icon_event(WM_LBUTTONUP);
    EXPECT_FALSE(flyout_visible());
    // After the double-click time it opens again.
    ui::pump_until([] { return window->flyout->can_show; }, 5);
    icon_event(WM_LBUTTONUP);
    EXPECT_TRUE(flyout_visible());
    icon_event(WM_LBUTTONUP);
    EXPECT_FALSE(flyout_visible());
    ui::pump_until([] { return window->flyout->can_show; }, 5);
}

TEST_F(Tray, FlyoutPlacementStaysInsideTheWorkArea) {
    const RECT work{0, 0, 1280, 1000};
    const SIZE size{300, 400};
    struct Case {
        RECT anchor;
        LONG min_left, max_right, min_top, max_bottom;
    };
    for (const RECT anchor : {RECT{1270, 990, 1271, 991}, RECT{0, 0, 1, 1}, RECT{600, 500, 601, 501}}) {
        POINT at = FlyoutWindow::place(anchor, size, work);
        EXPECT_GE(at.x, work.left);
        EXPECT_GE(at.y, work.top);
        EXPECT_LE(at.x + size.cx, work.right);
        EXPECT_LE(at.y + size.cy, work.bottom);
    }
}

// A URL scheme in the machine's classes, where Wine's shell looks it up (Windows reads the
// user's classes as well); removed again when the test ends.
class MachineUrlScheme {
public:
    MachineUrlScheme(const std::wstring& scheme, const std::wstring& command) : key_(L"Software\\Classes\\" + scheme) {
        _set(key_, L"URL Protocol", L"");
        _set(key_ + L"\\shell\\open\\command", nullptr, command);
    }
    ~MachineUrlScheme() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str()); }
    MachineUrlScheme(const MachineUrlScheme&) = delete;
    MachineUrlScheme& operator=(const MachineUrlScheme&) = delete;

private:
    static void _set(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    std::wstring key_;
};

// The machine's handler of http URLs replaced for a test, and put back at its end.
class ReplacedHttpHandler {
public:
    explicit ReplacedHttpHandler(const std::wstring& command) {
        wchar_t old[1024];
        DWORD size = sizeof old;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, KEY, nullptr, RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS)
            old_ = old;
        _set(command);
    }
    ~ReplacedHttpHandler() {
        if (old_) _set(*old_);
    }
    ReplacedHttpHandler(const ReplacedHttpHandler&) = delete;
    ReplacedHttpHandler& operator=(const ReplacedHttpHandler&) = delete;

private:
    static constexpr const wchar_t* KEY = L"Software\\Classes\\http\\shell\\open\\command";
    static void _set(const std::wstring& value) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, KEY, nullptr, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    std::optional<std::wstring> old_;
};

// Only web URLs leave Tessark: a balloon whose URL has another scheme opens nothing, one with an
// http URL opens it with the system's handler.
TEST_F(Tray, BalloonClickOpensOnlyAWebNotificationUrlAndWithoutOneNothing) {
    // A URL scheme of the test's own whose handler writes the URL it was given into a file.
    const fs::path out = fs::path(ui::fresh_folder(L"tk-balloon")) / "opened.txt";
    MachineUrlScheme scheme(L"tktestballoon", L"cmd.exe /c echo %1> \"" + out.wstring() + L"\"");

    window->notification_url.reset();
    icon_event(BALLOON_CLICK);
    Sleep(500);
    EXPECT_FALSE(fs::exists(out));

    adapter->notify("Document saved", "", "\"Report.txt\" was saved on the server.",
                    {{"url", "tktestballoon:doc-1"}});
    EXPECT_EQ(window->notification_url, std::optional<std::string>("tktestballoon:doc-1"));
    icon_event(BALLOON_CLICK);
    // The scheme's handler would write the file at once; it is never started.
    ui::pump_until([&] { return fs::exists(out); }, 2);
    EXPECT_FALSE(fs::exists(out));

    const fs::path browsed = fs::path(ui::fresh_folder(L"tk-balloon")) / "browsed.txt";
    {
        ReplacedHttpHandler browser(L"cmd.exe /c echo %1> \"" + browsed.wstring() + L"\"");
        adapter->notify("Document saved", "", "\"Report.txt\" was saved on the server.",
                        {{"url", "http://127.0.0.1:9/docs/doc-1"}});
        icon_event(BALLOON_CLICK);
        ui::pump_until([&] { return fs::exists(browsed) && fs::file_size(browsed) > 0; }, 20);
    }
    std::ifstream in(browsed);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text.substr(0, 29), "http://127.0.0.1:9/docs/doc-1");

    // A notification without URL forgets the previous one.
    adapter->notify("Document saved", "", "saved", {});
    EXPECT_FALSE(window->notification_url.has_value());
}

// ---- the check-in dialog --------------------------------------------------------------------------

struct CheckinAnswer {
    std::wstring typed;  // empty: the field is left untouched
    int button;          // IDOK, IDCANCEL, or 0 for closing the window
    INT_PTR result;
    std::optional<std::string> comment;
};

class CheckinDialog : public ::testing::TestWithParam<CheckinAnswer> {};

TEST_P(CheckinDialog, AnswersWithTheButtonAndKeepsTheCommentAsTyped) {
    i18n::load("en");
    const CheckinAnswer& answer = GetParam();
    CheckinDialogBox box("Quote \"Q1\" report.docx");
    std::wstring question;
    bool topmost = false;
    RECT rect{};
    {
        ui::Helper user([&] {
            HWND dialog = ui::wait_for_window([] { return ui::find_dialog(L"Checkin document", GetCurrentProcessId()); }, 10);
            if (!dialog) return;
            question = ui::dialog_text(dialog);
            topmost = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            GetWindowRect(dialog, &rect);
            if (!answer.typed.empty()) ui::type(dialog, IDC_COMMENT, answer.typed);
            if (answer.button)
                ui::press(dialog, answer.button);
            else
                PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
        auto capture = std::make_shared<ui::Capture>();
        log::add_handler(capture);
        EXPECT_EQ(box.do_modal(), answer.result);
        log::remove_handler(capture);
        for (const auto& r : capture->records) ADD_FAILURE() << r.message;
    }
    EXPECT_EQ(box.comment, answer.comment);
    EXPECT_NE(question.find(L"Finished editing \"Quote \"Q1\" report.docx\". Would you like to check in the document?"),
              std::wstring::npos)
        << unicode::narrow(question);
    EXPECT_TRUE(topmost);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    EXPECT_NEAR((rect.left + rect.right) / 2, (desktop.left + desktop.right) / 2, 2);
    EXPECT_NEAR((rect.top + rect.bottom) / 2, (desktop.top + desktop.bottom) / 2, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckinDialog,
    ::testing::Values(CheckinAnswer{L"", IDOK, 1, std::nullopt},
                      CheckinAnswer{L"  \r\n  ", IDOK, 1, std::nullopt},
                      CheckinAnswer{L"  Fixed the totals\r\nand dates ", IDOK, 1,
                                    std::string("  Fixed the totals\r\nand dates ")},
                      CheckinAnswer{L"Not yet", IDCANCEL, 2, std::string("Not yet")},
                      CheckinAnswer{L"ignored", 0, 0, std::nullopt}));

}  // namespace
}  // namespace tessark::win32
