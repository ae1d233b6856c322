// The flow a user lives, end to end with real processes: the development server runs,
// Tessark.exe runs, a browser starts a second Tessark.exe with a "tk:" link; the document opens
// in Notepad, a save reaches the server, closing Notepad brings the check-in question, and the
// answer decides what the server shows. Also a view link (read-only copy, no lock).
//
// With TK_SCREENSHOT_DIR set (scripts/screenshots), the test stops at the tray menu, the flyout
// and the check-in dialog, writes "<name>.ready" there and waits for "<name>.done" (the script
// takes the screenshot in between).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "flow/flow_support.h"
#include "support/child_process.h"
#include "tessark/app_data.h"
#include "tessark/os_adapter.h"
#include "tessark/util/unicode.h"
#include "win32/flyout_window.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;

HWND find_tessark() { return FindWindowW(L"Tessark", L"Tessark"); }

struct WindowSearch {
    std::wstring cls;
    std::wstring title_part;
    std::vector<HWND> found;
};

BOOL CALLBACK _collect(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t cls[128] = {};
    wchar_t title[512] = {};
    GetClassNameW(hwnd, cls, 128);
    GetWindowTextW(hwnd, title, 512);
    if (search->cls == cls && std::wstring(title).find(search->title_part) != std::wstring::npos && IsWindowVisible(hwnd))
        search->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> notepads(const std::wstring& title_part) {
    WindowSearch search{L"Notepad", title_part, {}};
    EnumWindows(&_collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<fs::path> find_file(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.path().filename() == unicode::path_from_utf8(name)) return entry.path();
    return std::nullopt;
}

std::string random_tag() {
    return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

// A pause for the screenshot script, when it runs.
void screenshot_point(const std::string& name) {
    const char* dir = std::getenv("TK_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    const fs::path folder = unicode::path_from_utf8(dir);
    std::ofstream(folder / (name + ".ready")) << name;
    ui::pump_until([&] { return fs::exists(folder / (name + ".done")); }, 30);
}

void set_class_value(const wchar_t* key_path, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

class UserFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::DevServer::available()) GTEST_SKIP() << "needs the development server (ctest fixture devserver)";
        ASSERT_EQ(find_tessark(), nullptr) << "another Tessark is running";
        // Every Windows machine opens ".txt" with Notepad, whose file there is NOTEPAD.EXE; Wine's
        // is notepad.exe, a name the editors table does not know (names are compared exactly).
        // The test prefix may also lack the association, and Wine's shell reads associations
        // from the machine's classes only.
        wchar_t system_dir[MAX_PATH] = {};
        GetSystemDirectoryW(system_dir, MAX_PATH);
        const fs::path editor_dir = fs::temp_directory_path() / "tk-e2e-editor";
        fs::create_directories(editor_dir);
        std::error_code copy_error;
        fs::copy_file(fs::path(system_dir) / L"notepad.exe", editor_dir / L"NOTEPAD.EXE",
                      fs::copy_options::overwrite_existing, copy_error);
        set_class_value(L"Software\\Classes\\.txt", L"txtfile");
        set_class_value(L"Software\\Classes\\txtfile\\shell\\open\\command",
                        L"\"" + (editor_dir / L"NOTEPAD.EXE").wstring() + L"\" \"%1\"");
        server = std::make_unique<test::DevServer>();
        filename = "Report " + random_tag() + ".txt";
        id = server->create_document(test::Profiles::json_tus(), "first version\r\n", filename);
        tessark = std::make_unique<ui::Program>(test::tessark_executable().wstring(), std::vector<std::string>{});
        hwnd = ui::wait_for_window(find_tessark, 30);
        ASSERT_NE(hwnd, nullptr);
        GetWindowThreadProcessId(hwnd, &pid);
    }
    void TearDown() override {
        for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
        if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
        if (tessark) {
            EXPECT_EQ(tessark->wait(30), std::optional<int>(0));
        }
    }

    void hand_over(const std::string& link) {
        ui::Program browser_start(test::tessark_executable().wstring(), {link});
        EXPECT_EQ(browser_start.wait(60), std::optional<int>(0));
    }
    HWND wait_for_notepad(std::size_t count = 1) {
        HWND found = nullptr;
        ui::pump_until(
            [&] {
                auto pads = notepads(unicode::widen(filename));
                if (pads.size() >= count) found = pads.front();
                return pads.size() >= count;
            },
            60);
        return found;
    }
    // A dialog of Tessark that the test does not expect, with its text (empty when none).
    std::string stray_dialog() {
        HWND box = ui::find_any_dialog(pid);
        if (!box) return "";
        wchar_t title[256] = {};
        GetWindowTextW(box, title, 256);
        return unicode::narrow(title) + ": " + unicode::narrow(ui::dialog_text(box));
    }
    bool wait_for(const std::function<bool()>& done, double seconds = 60) {
        return ui::pump_until(done, seconds);
    }

    // Opens the document for editing and saves a change as the editor would; answers the local copy.
    fs::path edit_and_save(const std::string& content) {
        hand_over(server->link("checkout", Json::array({id})));
        std::optional<fs::path> local;
        EXPECT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Documents", filename)).has_value(); }))
            << stray_dialog();
        if (!local) return {};
        EXPECT_NE(wait_for_notepad(), nullptr) << "Notepad did not open the document. " << stray_dialog();
        Json state = server->document(id);
        EXPECT_FALSE(state["checked_out_by"].is_null());
        EXPECT_FALSE(state["lock"].is_null());
        // A save: the file gets new content and a new modification time.
        Sleep(1100);
        std::ofstream(*local, std::ios::binary | std::ios::trunc) << content;
        EXPECT_TRUE(wait_for([&] { return server->content(id) == content; }, 60))
            << "the change did not reach the server. " << stray_dialog();
        return *local;
    }
    HWND close_editor_and_wait_for_checkin() {
        for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
        return ui::wait_for_window([&] { return ui::find_dialog(L"Checkin document", pid); }, 60);
    }

    std::unique_ptr<test::DevServer> server;
    std::string filename;
    std::string id;
    std::unique_ptr<ui::Program> tessark;
    HWND hwnd = nullptr;
    DWORD pid = 0;
};

TEST_F(UserFlow, EditSaveCloseAndCheckInWithAComment) {
    const fs::path local = edit_and_save("second version\r\n");
    ASSERT_FALSE(local.empty());
    const int version_before = server->document(id)["version"].get<int>();

    // The tray menu and the flyout while the document is in work.
    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_RBUTTONUP, 0));
    HWND menu = ui::wait_for_window(ui::find_popup_menu, 20);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ui::menu_items(menu).size(), 6u);
    screenshot_point("tray-menu");
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(wait_for([] { return ui::find_popup_menu() == nullptr; }, 10));

    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_LBUTTONUP, 0));
    HWND flyout = ui::wait_for_window([] { return FindWindowW(L"NotificationFlyout", L"NotificationFlyout"); }, 20);
    ASSERT_NE(flyout, nullptr);
    HWND list = ui::wait_for_window([&] { return GetDlgItem(flyout, IDC_LISTBOX); }, 10);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(wait_for([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1; }, 10));
    screenshot_point("flyout");
    // A double click on the row opens the document in its editor again.
    // The first row lies just below the column header.
    const LPARAM row = MAKELPARAM(30, 30);
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, row);
    EXPECT_NE(wait_for_notepad(2), nullptr) << "the double click opened no editor. " << stray_dialog();
    PostMessageW(hwnd, WMAPP_HIDEFLYOUT, 0, 0);
    EXPECT_TRUE(wait_for([] { return FindWindowW(L"NotificationFlyout", L"NotificationFlyout") == nullptr; }, 10));

    HWND dialog = close_editor_and_wait_for_checkin();
    ASSERT_NE(dialog, nullptr) << "no check-in question. " << stray_dialog();
    const std::wstring comment = L"Totals corrected";
    ASSERT_TRUE(ui::type(dialog, 1000, comment));
    screenshot_point("checkin-dialog");
    ASSERT_TRUE(ui::press(dialog, IDOK));

    Json state;
    EXPECT_TRUE(wait_for([&] {
        state = server->document(id);
        return state["version"].get<int>() > version_before;
    })) << state.dump();
    EXPECT_EQ(state["versions"].back()["comment"], "Totals corrected");
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_EQ(server->content(id), "second version\r\n");
    EXPECT_TRUE(wait_for([&] { return !fs::exists(local); }, 30)) << "the local copy is still there";
    EXPECT_EQ(stray_dialog(), "");
}

TEST_F(UserFlow, EditSaveCloseAndAnswerNoKeepsTheCheckout) {
    const fs::path local = edit_and_save("draft\r\n");
    ASSERT_FALSE(local.empty());
    const int version_before = server->document(id)["version"].get<int>();
    HWND dialog = close_editor_and_wait_for_checkin();
    ASSERT_NE(dialog, nullptr) << "no check-in question. " << stray_dialog();
    ASSERT_TRUE(ui::type(dialog, 1000, L"not this one"));
    ASSERT_TRUE(ui::press(dialog, IDCANCEL));
    EXPECT_TRUE(wait_for([&] { return !fs::exists(local); }, 30)) << "the local copy is still there";
    Json state = server->document(id);
    EXPECT_EQ(state["version"].get<int>(), version_before);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_EQ(server->content(id), "draft\r\n");
    for (const auto& v : state["versions"]) EXPECT_NE(v["comment"], "not this one");
    EXPECT_EQ(stray_dialog(), "");
}

TEST_F(UserFlow, ViewLinkOpensAReadOnlyCopyWithoutLock) {
    hand_over(server->link("view", Json::array({id})));
    std::optional<fs::path> local;
    EXPECT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Read-only Documents", filename)).has_value(); }))
        << stray_dialog();
    EXPECT_NE(wait_for_notepad(), nullptr) << stray_dialog();
    Json state = server->document(id);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_TRUE(server->requests(id, "lock").empty());
    EXPECT_TRUE(server->requests(id, "checkout").empty());
    EXPECT_FALSE(find_file(app_data_dir() / "Documents", filename).has_value());
    for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
    Sleep(1500);
    EXPECT_EQ(stray_dialog(), "");
}

}  // namespace
}  // namespace tessark::win32
