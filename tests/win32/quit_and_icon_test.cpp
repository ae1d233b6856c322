// The tray icon's life and Quit, with a main window of its own: every change of the icon after
// it was added names it by its GUID and its icon handle is freed with the window; a Quit picked
// in the tray menu while a question waits for the user leaves the question to the user, says
// in the menu that it waits, and happens once the question has been answered.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessark/base/i18n.h"
#include "tessark/base/util/unicode.h"
#include "win32/flyout_window.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/os_adapter.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace ui = test::ui;

bool same_guid(const ::GUID& a, const ::GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Takes the quit message that the main window's end posts, so that it cannot end a later
// test's message loop.
void drop_quit_message() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

std::unique_ptr<MainWindow> make_window() {
    auto window = std::make_unique<MainWindow>();
    window->register_class();
    window->create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
    return window;
}

TEST(TrayIconLife, EveryChangeNamesTheIconByItsGuidAndItsHandleIsFreedWithTheWindow) {
    struct Call {
        DWORD message;
        NOTIFYICONDATAW data;
    };
    std::vector<Call> calls;
    HICON icon = nullptr;
    {
        auto window = make_window();
        ASSERT_NE(window->hwnd, nullptr);
        window->shell_notify = [&calls](DWORD message, NOTIFYICONDATAW* data) {
            calls.push_back({message, *data});
            return Shell_NotifyIconW(message, data);
        };
        window->do_create_icon();
        ASSERT_TRUE(window->icon_added);
        icon = window->icon;
        ASSERT_NE(icon, nullptr);
        OSAdapter adapter(*window);
        adapter.notify("Document saved", "", "Report.docx was saved.", {});
        // The taskbar restarted: it has lost its icons, and the same icon is added again.
        NOTIFYICONDATAW lost = window->icon_data();
        Shell_NotifyIconW(NIM_DELETE, &lost);
        SendMessageW(window->hwnd, MainWindow::msg_taskbar_created(), 0, 0);
        DestroyWindow(window->hwnd);
        drop_quit_message();
    }
    std::vector<DWORD> messages;
    for (const Call& call : calls) {
        messages.push_back(call.message);
        SCOPED_TRACE(call.message);
        EXPECT_TRUE(call.data.uFlags & NIF_GUID);
        EXPECT_TRUE(same_guid(call.data.guidItem, MainWindow::icon_guid()));
        if (call.message == NIM_ADD) {
            EXPECT_EQ(call.data.hIcon, icon) << "loaded once";
        }
    }
    EXPECT_EQ(messages, (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY, NIM_ADD, NIM_SETVERSION, NIM_DELETE}));
    ICONINFO info{};
    EXPECT_FALSE(GetIconInfo(icon, &info)) << "the icon handle outlived the window";

    // The flyout asks for the icon's place by the same GUID.
    NOTIFYICONIDENTIFIER identifier = FlyoutWindow::icon_identifier();
    EXPECT_TRUE(same_guid(identifier.guidItem, MainWindow::icon_guid()));
    EXPECT_EQ(identifier.hWnd, nullptr);
    EXPECT_EQ(identifier.uID, 0u);
}

TEST(QuitWhileAsking, WaitsForTheAnswerSaysSoInTheMenuAndThenQuits) {
    i18n::load("en");
    auto window = make_window();
    ASSERT_NE(window->hwnd, nullptr);
    OSAdapter adapter(*window);
    std::vector<std::wstring> menu_while_asking, menu_after_quit;
    bool window_there = false, question_there = false;
    {
        ui::Helper user([&] {
            const auto question = [] { return ui::find_dialog(L"Check in", GetCurrentProcessId()); };
            HWND box = ui::wait_for_window(question, 10);
            if (!box) return;
            auto open_menu = [&]() -> HWND {
                PostMessageW(window->hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_RBUTTONUP, 0));
                return ui::wait_for_window(ui::find_popup_menu, 10);
            };
            HWND menu = open_menu();
            if (!menu) return;
            menu_while_asking = ui::menu_items(menu);
            ui::choose_menu_item(menu, 6);  // Quit
            ui::wait_for_window([] { return ui::find_popup_menu() ? nullptr : HWND(1); }, 10);
            window_there = IsWindow(window->hwnd);
            question_there = IsWindow(box);
            if (!(menu = open_menu())) return;
            menu_after_quit = ui::menu_items(menu);
            PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
            ui::wait_for_window([] { return ui::find_popup_menu() ? nullptr : HWND(1); }, 10);
            ui::press(box, IDCANCEL);
        });
        EXPECT_FALSE(adapter.prompt("Check in", "Check in Report.docx now?"));
    }
    EXPECT_TRUE(window_there) << "Quit destroyed the window under the open question";
    EXPECT_TRUE(question_there);
    ASSERT_EQ(menu_while_asking.size(), 7u);
    EXPECT_EQ(menu_while_asking[6], L"Quit (waits for the open dialog or the current work)");
    ASSERT_EQ(menu_after_quit.size(), 7u);
    EXPECT_EQ(menu_after_quit[6], L"Quitting when the open dialog or the current work ends");
    // The waiting Quit happens once the question has been answered.
    EXPECT_TRUE(ui::pump_until([&] { return !IsWindow(window->hwnd); }, 10));
    drop_quit_message();
}

TEST(QuitWhileAsking, WithNothingInProgressQuitIsAtOnce) {
    i18n::load("en");
    auto window = make_window();
    ASSERT_NE(window->hwnd, nullptr);
    EXPECT_EQ(window->quit_menu_text(), "Quit");
    SendMessageW(window->hwnd, WM_COMMAND, IDM_QUIT, 0);
    EXPECT_FALSE(IsWindow(window->hwnd));
    drop_quit_message();
}

}  // namespace
}  // namespace tessark::win32
