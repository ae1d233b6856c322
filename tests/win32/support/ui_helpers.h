#pragma once
// Helpers of the Windows shell tests: they act as the user would from another thread (find a
// window, type into a control, press a button, pick a menu item) while the thread under test
// runs its modal loop, and pump messages on the calling thread until a condition holds.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/log.h"

namespace tessark::test::ui {

// Runs the calling thread's messages until `done` holds or the time is up; answers `done()`.
bool pump_until(const std::function<bool()>& done, double timeout_seconds);

// Retries `find` every 50 ms until it gives a window or the time is up.
HWND wait_for_window(const std::function<HWND()>& find, double timeout_seconds);

// A top-level dialog (class "#32770") with the title, optionally of one process.
HWND find_dialog(const std::wstring& title, DWORD process_id = 0);
// Any visible top-level dialog of the process.
HWND find_any_dialog(DWORD process_id);

// The texts of a dialog's static controls, joined with "\n".
std::wstring dialog_text(HWND dialog);

// Waits for the control, then presses the button (BM_CLICK).
bool press(HWND dialog, int control_id, double timeout_seconds = 10);
// Waits for the control, then sets its text.
bool type(HWND dialog, int control_id, const std::wstring& text, double timeout_seconds = 10);

// The open popup menu (class "#32768"), its item texts ("" for separators), and a choice of
// item made with the keyboard as a user would (arrow keys, Enter).
HWND find_popup_menu();
std::vector<std::wstring> menu_items(HWND menu_window);
void choose_menu_item(HWND menu_window, int index);

// Starts `act` on a thread of its own; the destructor waits for it.
class Helper {
public:
    explicit Helper(std::function<void()> act);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    HANDLE thread_;
    std::function<void()> act_;
};

// A program started the way a browser or the shell starts one: no inherited handles (a
// process it starts in turn, such as the tray host, cannot keep a pipe of the test open).
class Program {
public:
    Program(const std::wstring& executable, const std::vector<std::string>& args);
    ~Program();  // kills a program still running
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // Its exit code, or absent when it had to be killed after the timeout.
    std::optional<int> wait(double timeout_seconds);
    DWORD pid() const { return info_.dwProcessId; }
    // The process handle (all access) while the program has not been waited for.
    HANDLE handle() const { return finished_ ? nullptr : info_.hProcess; }

private:
    PROCESS_INFORMATION info_{};
    bool finished_ = false;
    std::optional<int> code_;
};

// Keeps every log record for assertions.
class Capture : public log::Handler {
public:
    Capture();
    ~Capture() override;
    void emit(const log::Record& record) override { records.push_back(record); }
    int count(const std::string& message_start) const;
    std::vector<log::Record> records;
};

// A new empty folder below the temporary folder.
std::wstring fresh_folder(const std::wstring& name);

}  // namespace tessark::test::ui
