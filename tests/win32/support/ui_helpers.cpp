// Helpers of the Windows shell tests (see ui_helpers.h).
#include "win32/support/ui_helpers.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace tessark::test::ui {

namespace {
// Drives windows as a user would. Dialogs are found by enumerating top-level windows of class
// "#32770". Their controls are polled with GetDlgItem until they exist and are then reached
// through SendMessageW. Popup menus are read through MN_GETHMENU and driven with posted Down and
// Enter keys. pump_until keeps the calling thread's queue dispatching while a Helper thread acts.
// Program owns a started process's handles until wait, and Capture keeps log records so they can
// be counted by prefix.
double _now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Input and result of one EnumWindows pass: a process_id of 0 accepts any process, any skips the
// title check, and found stays null when nothing matches.
struct DialogSearch {
    std::wstring title;
    DWORD process_id;
    bool any;
    HWND found = nullptr;
};

BOOL CALLBACK _find_dialog(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<DialogSearch*>(param);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (std::wstring(cls) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (search->process_id && pid != search->process_id) return TRUE;
    if (!search->any) {
        wchar_t title[256] = {};
        GetWindowTextW(hwnd, title, 256);
        if (search->title != title) return TRUE;
    }
    search->found = hwnd;
    // Returning FALSE stops EnumWindows at the first match, so found holds the first visible
    // dialog in enumeration order.
    return FALSE;
}

BOOL CALLBACK _collect_static(HWND hwnd, LPARAM param) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (_wcsicmp(cls, L"Static") == 0) {
        auto* out = reinterpret_cast<std::wstring*>(param);
        wchar_t text[2048] = {};
        GetWindowTextW(hwnd, text, 2048);
        // The separator goes in only once something has been collected, so leading empty statics
        // add nothing.
        if (!out->empty()) *out += L"\n";
        *out += text;
    }
    return TRUE;
}

HWND _control(HWND dialog, int id, double timeout) {
    return wait_for_window([&] { return GetDlgItem(dialog, id); }, timeout);
}
}  // namespace

bool pump_until(const std::function<bool()>& done, double timeout_seconds) {
    const double end = _now() + timeout_seconds;
    // done is checked before the deadline, so a condition that already holds answers true even
    // with a zero timeout.
    while (!done()) {
        if (_now() > end) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Waits up to 20 ms or until new input arrives in the queue, instead of spinning.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

HWND wait_for_window(const std::function<HWND()>& find, double timeout_seconds) {
    const double end = _now() + timeout_seconds;
    for (;;) {
        // find runs at least once before the deadline is checked.
        if (HWND hwnd = find()) return hwnd;
        if (_now() > end) return nullptr;
        Sleep(50);
    }
}

HWND find_dialog(const std::wstring& title, DWORD process_id) {
    DialogSearch search{title, process_id, false};
    EnumWindows(&_find_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_any_dialog(DWORD process_id) {
    DialogSearch search{L"", process_id, true};
    EnumWindows(&_find_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring dialog_text(HWND dialog) {
    std::wstring out;
    EnumChildWindows(dialog, &_collect_static, reinterpret_cast<LPARAM>(&out));
    return out;
}

bool press(HWND dialog, int control_id, double timeout_seconds) {
    HWND button = _control(dialog, control_id, timeout_seconds);
    if (!button) return false;
    // SendMessageW to a window of another thread blocks until that thread has processed the click.
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

bool type(HWND dialog, int control_id, const std::wstring& text, double timeout_seconds) {
    HWND control = _control(dialog, control_id, timeout_seconds);
    if (!control) return false;
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
}

HWND find_popup_menu() {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu) ? menu : nullptr;
}

std::vector<std::wstring> menu_items(HWND menu_window) {
    std::vector<std::wstring> out;
    // MN_GETHMENU asks the popup window for the menu it shows; a null answer gives an empty list.
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    if (!menu) return out;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        out.emplace_back(text);
    }
    return out;
}

void choose_menu_item(HWND menu_window, int index) {
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    int steps = 0;
    // Counts the selectable items up to and including index, because arrow keys skip separators.
    // For About, separator, Open data folder, Clean up, index 3 gives three Down presses.
    for (int i = 0; i <= index; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        if (!(info.fType & MFT_SEPARATOR)) ++steps;
    }
    for (int i = 0; i < steps; ++i) {
        PostMessageW(menu_window, WM_KEYDOWN, VK_DOWN, 0);
        Sleep(50);
    }
    PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
}

Helper::Helper(std::function<void()> act) : act_(std::move(act)) {
    // act_ is already initialized when the thread starts, and the thread reaches it through a
    // pointer, so act_ must live until the destructor has waited.
    thread_ = CreateThread(
        nullptr, 0,
        [](LPVOID param) -> DWORD {
            (*static_cast<std::function<void()>*>(param))();
            return 0;
        },
        &act_, 0, nullptr);
}

Helper::~Helper() {
    if (thread_) {
        WaitForSingleObject(thread_, 60000);
        CloseHandle(thread_);
    }
}

Program::Program(const std::wstring& executable, const std::vector<std::string>& args) {
    std::wstring command = L"\"" + executable + L"\"";
    for (const auto& arg : args) {
        std::wstring wide(arg.begin(), arg.end());
        int n = MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0);
        // Resizes the string to the UTF-16 length MultiByteToWideChar reports and then fills it,
        // so UTF-8 arguments arrive as proper wide text.
        wide.assign(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), wide.data(), n);
        command += L" \"" + wide + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // bInheritHandles is FALSE. A failed start marks the program finished with no exit code, so
    // wait answers nullopt and closes nothing.
    if (!CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info_))
        finished_ = true;
}

Program::~Program() {
    // A zero timeout kills a program that is still running; one already waited for is left alone.
    if (!finished_) wait(0);
}

std::optional<int> Program::wait(double timeout_seconds) {
    if (finished_) return code_;
    // Set first, so a second wait returns the cached code instead of waiting on closed handles.
    finished_ = true;
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout_seconds * 1000)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        code_ = static_cast<int>(code);
    } else {
        // On timeout the process is killed with code 255 and waited for up to 10 s, while code_
        // stays empty.
        TerminateProcess(info_.hProcess, 255);
        WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    return code_;
}

Capture::Capture() {}
Capture::~Capture() {}

int Capture::count(const std::string& message_start) const {
    int n = 0;
    for (const auto& r : records)
        if (r.message.rfind(message_start, 0) == 0) ++n;
    return n;
}

std::wstring fresh_folder(const std::wstring& name) {
    static std::mt19937_64 rng(std::random_device{}());
    auto path = std::filesystem::temp_directory_path() / (name + L"-" + std::to_wstring(rng() % 1000000000));
    std::filesystem::create_directories(path);
    return path.wstring();
}

}  // namespace tessark::test::ui
