// The second instance's hand-over when the running Tessark answers, does not answer (its
// window's thread is busy and takes no messages) or shows no window: this process plays the
// second instance (the named mutex already exists) against a main window on a thread of its
// own, and the user's side is a helper that reads and closes the message box.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tessark/base/clock.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/application.h"
#include "win32/main_window.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace ui = test::ui;

class RecordingSleeper : public Sleeper {
public:
    std::vector<double> pauses;
    void sleep(double seconds) override { pauses.push_back(seconds); }
};

// A first instance's main window on a thread of its own, which takes messages (answers) or is
// busy elsewhere (does not) until the end of the object.
class FirstInstanceWindow {
public:
    explicit FirstInstanceWindow(bool answers) : answers_(answers) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, _main, this, 0, nullptr);
        WaitForSingleObject(ready_, 10000);
    }
    ~FirstInstanceWindow() {
        finish();
        for (HANDLE h : {thread_, ready_, done_}) CloseHandle(h);
    }
    // Ends the window and its thread.
    void finish() {
        SetEvent(done_);
        WaitForSingleObject(thread_, 20000);
    }

private:
    static DWORD WINAPI _main(void* self) {
        auto& me = *static_cast<FirstInstanceWindow*>(self);
        MainWindow window;
        window.register_class();
        window.create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
        SetEvent(me.ready_);
        if (me.answers_)
            ui::pump_until([&] { return WaitForSingleObject(me.done_, 0) == WAIT_OBJECT_0; }, 60);
        else
            WaitForSingleObject(me.done_, 60000);  // busy: no message is taken meanwhile
        // What is still queued (the announcement that follows a hand-over) is handled first.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DestroyWindow(window.hwnd);
        return 0;
    }

    bool answers_;
    HANDLE ready_, done_, thread_;
};

TEST(SecondInstance, TellsTheUserWhenTheRunningTessarkDoesNotAnswer) {
    ASSERT_EQ(FindWindowW(L"Tessark", L"Tessark"), nullptr) << "another Tessark is running";
    i18n::load("en");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
    ASSERT_NE(mutex, nullptr);
    enum class First { answers, busy, absent };
    struct Case {
        const char* name;
        First first;
        int code;
        bool told;
    };
    const std::vector<Case> cases = {
        {"answers", First::answers, 0, false},
        {"busy", First::busy, 1, true},
        {"no window", First::absent, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = std::make_shared<ui::Capture>();
        log::add_handler(capture);
        RecordingSleeper sleeper;
        std::wstring told;
        std::unique_ptr<FirstInstanceWindow> first;
        if (c.first != First::absent) first = std::make_unique<FirstInstanceWindow>(c.first == First::answers);
        int code = -1;
        {
            ui::Helper user([&] {
                if (!c.told) return;
                HWND box = ui::wait_for_window([] { return ui::find_dialog(L"Tessark", GetCurrentProcessId()); }, 20);
                if (!box) return;
                told = ui::dialog_text(box);
                ui::press(box, IDOK);
            });
            Application second({"C:\\docs\\report.doz"}, system_clock(), sleeper);
            second.handover_timeout = 0.5;
            code = second.run();
        }
        EXPECT_EQ(code, c.code);
        if (c.told) {
            EXPECT_NE(told.find(L"The running Tessark does not answer"), std::wstring::npos) << unicode::narrow(told);
        } else {
            EXPECT_TRUE(told.empty());
        }
        if (c.first == First::absent) {
            // The window is looked for during FIND_WINDOW_TIMEOUT, through the sleeper.
            EXPECT_EQ(sleeper.pauses.size(), static_cast<std::size_t>(FIND_WINDOW_TIMEOUT / FIND_WINDOW_PAUSE));
        }
        if (first) first->finish();
        // The running instance took the request and handled it (as far as a window without a
        // controller does).
        log::remove_handler(capture);
        EXPECT_EQ(capture->count("Opening C:\\docs\\report.doz"), c.first == First::answers ? 1 : 0);
    }
    CloseHandle(mutex);
}

}  // namespace
}  // namespace tessark::win32
