// Documents in work that no editor holds, in the tray: the flyout marks them, a row's context
// menu (from the mouse or the keyboard) offers Open, Check in... and Discard changes and release
// with only Open for a document its editor holds, and the tray menu's Quit asks first while
// documents are in work, in the announcement's words. The installer's Quit command asks nothing.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tessark/base/clock.h"
#include "tessark/base/editor.h"
#include "tessark/base/i18n.h"
#include "tessark/docs/document_store.h"
#include "tessark/flow/controller.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/os_adapter.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;

void drop_quit_message() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// An editor that holds its document open for the whole test.
class OpenEditor : public EditorProcess {
public:
    bool is_open() override { return true; }
    bool is_alive() override { return true; }
    std::string class_name() const override { return "OpenEditor"; }
};

// Texts and states of an open popup menu's entries.
struct MenuEntry {
    std::wstring text;
    bool grayed;
};
std::vector<MenuEntry> entries_of(HWND menu_window) {
    std::vector<MenuEntry> out;
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    if (!menu) return out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        out.push_back({text, (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0});
    }
    return out;
}

void close_menu(HWND menu_window) {
    PostMessageW(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
    ui::wait_for_window([] { return ui::find_popup_menu() ? nullptr : HWND(1); }, 10);
}

// A main window with the real adapter and a Controller whose store holds two documents left in
// work by an earlier run ("Resting.txt", "Editing.txt"); the second is given an open editor.
class RestingTray : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::load("en");
        const fs::path documents = fs::path(ui::fresh_folder(L"tk-resting-docs"));
        for (const std::string name : {"Resting", "Editing"}) {
            fs::create_directories(documents / name);
            std::ofstream(documents / name / (name + ".txt")) << "left in work";
            Metadata metadata{{"checksum", name}, {"action", "checkout"}, {"jwt", "a.b.c"},
                              {"basename", name + ".txt"}};
            metadata_file::write(documents / name / METADATA_FILENAME, metadata, system_sleeper());
        }
        window = std::make_unique<MainWindow>();
        window->register_class();
        window->create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
        ASSERT_NE(window->hwnd, nullptr);
        window->do_create_icon();
        adapter = std::make_unique<OSAdapter>(*window);
        controller = std::make_unique<Controller>(documents, *adapter, system_clock(), system_sleeper());
        window->tk_controller = controller.get();
        controller->start();
        ASSERT_EQ(controller->documents().size(), 2u);
        controller->store.get_document("Editing")->editor_process = std::make_unique<OpenEditor>();
    }
    void TearDown() override {
        if (window && window->hwnd && IsWindow(window->hwnd)) {
            window->tk_controller = nullptr;
            DestroyWindow(window->hwnd);
        }
        drop_quit_message();
        window.reset();
        controller.reset();
        adapter.reset();
    }
    // The flyout shown by a click on the icon, and its list.
    HWND show_flyout() {
        SendMessageW(window->hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_LBUTTONUP, 0));
        return window->flyout->hwnd ? GetDlgItem(window->flyout->hwnd, IDC_LISTBOX) : nullptr;
    }
    int row_of(const std::string& name) const {
        const auto docs = controller->documents();
        for (std::size_t i = 0; i < docs.size(); ++i)
            if (docs[i]->basename() == name) return static_cast<int>(i);
        return -1;
    }
    static std::wstring cell(HWND list, int row, int column) {
        wchar_t text[256] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return text;
    }
    // The row's centre in screen coordinates, where a right click lands.
    static LPARAM screen_point_of(HWND list, int row) {
        RECT bounds{};
        bounds.left = LVIR_LABEL;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        POINT at{(bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2};
        ClientToScreen(list, &at);
        return MAKELPARAM(at.x, at.y);
    }
    static void select(HWND list, int row) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<OSAdapter> adapter;
    std::unique_ptr<Controller> controller;
};

TEST_F(RestingTray, FlyoutMarksTheRestingDocumentAndItsMenuOffersAllThreeEntries) {
    HWND list = show_flyout();
    ASSERT_NE(list, nullptr);
    const int resting = row_of("Resting.txt"), editing = row_of("Editing.txt");
    EXPECT_EQ(cell(list, resting, 0), L"Resting.txt");
    EXPECT_EQ(cell(list, resting, 1), L"Not open, still checked out");
    EXPECT_EQ(cell(list, editing, 1), L"");

    // The menu of each row, once from the mouse, once from the keyboard (the selected row).
    struct Case {
        const char* how;
        int row;
        bool keyboard;
        std::vector<bool> grayed;
    };
    const std::vector<Case> cases = {
        {"right click on the resting row", resting, false, {false, false, false}},
        {"context key on the resting row", resting, true, {false, false, false}},
        {"right click on the row its editor holds", editing, false, {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<MenuEntry> seen;
        {
            ui::Helper user([&] {
                HWND menu = ui::wait_for_window(ui::find_popup_menu, 10);
                if (!menu) return;
                seen = entries_of(menu);
                close_menu(menu);
            });
            if (c.keyboard) select(list, c.row);
            SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list),
                         c.keyboard ? MAKELPARAM(-1, -1) : screen_point_of(list, c.row));
        }
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].text, L"Open");
        EXPECT_EQ(seen[1].text, L"Check in...");
        EXPECT_EQ(seen[2].text, L"Discard changes and release");
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].grayed, c.grayed[i]) << i;
    }
    // Below the last row there is no menu.
    EXPECT_EQ(window->flyout->context_row(MAKELPARAM(0, 0)), -1);
}

// Discard from the menu: the flyout closes, the question comes, and "Cancel" keeps everything.
TEST_F(RestingTray, DiscardChosenInTheMenuAsksAndCancelKeepsTheDocument) {
    HWND list = show_flyout();
    ASSERT_NE(list, nullptr);
    const int resting = row_of("Resting.txt");
    std::wstring question;
    {
        ui::Helper user([&] {
            HWND menu = ui::wait_for_window(ui::find_popup_menu, 10);
            if (!menu) return;
            ui::choose_menu_item(menu, 2);  // Discard changes and release
            HWND box = ui::wait_for_window(
                [] { return ui::find_dialog(L"Discard changes and release?", GetCurrentProcessId()); }, 10);
            if (!box) return;
            question = ui::dialog_text(box);
            ui::press(box, IDCANCEL);
        });
        SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), screen_point_of(list, resting));
        // The entry runs from the main window's queue.
        ui::pump_until([&] { return !question.empty() && !ui::find_dialog(L"Discard changes and release?"); }, 20);
    }
    EXPECT_NE(question.find(L"\"Resting.txt\""), std::wstring::npos) << question;
    EXPECT_FALSE(window->flyout->hwnd) << "the flyout stayed open under the question";
    EXPECT_EQ(controller->documents().size(), 2u);
    EXPECT_TRUE(fs::exists(controller->store.get_document("Resting")->filename));
}

// The tray menu's Quit asks while documents are in work; "Cancel" stays, "OK" quits.
TEST_F(RestingTray, QuitFromTheTrayMenuAsksFirstInTheAnnouncementsWords) {
    std::vector<std::wstring> titles;
    bool alive_after_cancel = false;
    {
        ui::Helper user([&] {
            for (int answer : {IDCANCEL, IDOK}) {
                PostMessageW(window->hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_RBUTTONUP, 0));
                HWND menu = ui::wait_for_window(ui::find_popup_menu, 10);
                if (!menu) return;
                ui::choose_menu_item(menu, 6);  // Quit
                HWND box = ui::wait_for_window([] { return ui::find_any_dialog(GetCurrentProcessId()); }, 10);
                if (!box) return;
                wchar_t title[256] = {};
                GetWindowTextW(box, title, 256);
                titles.emplace_back(title);
                ui::press(box, answer);
                ui::wait_for_window([&] { return IsWindow(box) ? nullptr : HWND(1); }, 10);
                if (answer == IDCANCEL) {
                    Sleep(200);
                    alive_after_cancel = IsWindow(window->hwnd);
                }
            }
        });
        ui::pump_until([&] { return !IsWindow(window->hwnd); }, 30);
    }
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"2 documents are still checked out to you",
                                                  L"2 documents are still checked out to you"}));
    EXPECT_TRUE(alive_after_cancel) << "Cancel quit all the same";
    EXPECT_FALSE(IsWindow(window->hwnd)) << "OK did not quit";
    // The documents stay in the store for the next start.
    EXPECT_TRUE(fs::exists(controller->store.get_document("Resting")->filename));
}

// The installer's close request (the Quit command) and WM_CLOSE never wait for a person.
void expect_quits_without_question(MainWindow& window, UINT msg, WPARAM wparam) {
    ASSERT_TRUE(IsWindow(window.hwnd));
    PostMessageW(window.hwnd, msg, wparam, 0);
    EXPECT_TRUE(ui::pump_until([&] { return !IsWindow(window.hwnd); }, 10));
    EXPECT_EQ(ui::find_any_dialog(GetCurrentProcessId()), nullptr);
}

TEST_F(RestingTray, QuitCommandOfTheInstallerAsksNothing) { expect_quits_without_question(*window, WM_COMMAND, IDM_QUIT); }

TEST_F(RestingTray, CloseAsksNothing) { expect_quits_without_question(*window, WM_CLOSE, 0); }

}  // namespace
}  // namespace tessark::win32
