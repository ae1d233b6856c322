// The hands of the installer test (built with the tests, never shipped): what a user does with
// windows of other programs, as the shell script cannot.
//
//   tk_window_tool.exe close <window class> <part of the title> <seconds>
//       Posts WM_CLOSE to every visible top-level window of the class whose title holds the part,
//       then waits until none is left. Exit code 0 when one was closed and none is left, 1 when
//       none was found, 2 when one is still there after the time.
//   tk_window_tool.exe press <dialog title> <button id> <seconds>
//       Waits for a visible dialog (class #32770) with exactly that title and clicks the button
//       with that id (BM_CLICK). Exit code 0 when pressed, 1 when no such dialog or button came.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring cls;
    std::wstring title;
    bool exact = false;
    std::vector<HWND> found;
};

BOOL CALLBACK _collect(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t cls[128] = {};
    wchar_t title[512] = {};
    GetClassNameW(hwnd, cls, 128);
    GetWindowTextW(hwnd, title, 512);
    const std::wstring text(title);
    const bool title_matches = search->exact ? text == search->title : text.find(search->title) != std::wstring::npos;
    if (search->cls == cls && title_matches && IsWindowVisible(hwnd)) search->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> _windows(const std::wstring& cls, const std::wstring& title, bool exact) {
    Search search{cls, title, exact, {}};
    EnumWindows(&_collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int _close(const std::wstring& cls, const std::wstring& title, DWORD wait_ms) {
    auto windows = _windows(cls, title, false);
    if (windows.empty()) return 1;
    for (HWND window : windows) PostMessageW(window, WM_CLOSE, 0, 0);
    for (DWORD waited = 0; waited < wait_ms; waited += 100) {
        if (_windows(cls, title, false).empty()) return 0;
        Sleep(100);
    }
    return 2;
}

int _press(const std::wstring& title, int id, DWORD wait_ms) {
    for (DWORD waited = 0; waited < wait_ms; waited += 100) {
        for (HWND dialog : _windows(L"#32770", title, true)) {
            if (HWND button = GetDlgItem(dialog, id)) {
                SendMessageW(button, BM_CLICK, 0, 0);
                return 0;
            }
        }
        Sleep(100);
    }
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 5) return 3;
    const std::wstring command = argv[1];
    const DWORD wait_ms = static_cast<DWORD>(_wtoi(argv[4])) * 1000;
    if (command == L"close") return _close(argv[2], argv[3], wait_ms);
    if (command == L"press") return _press(argv[2], _wtoi(argv[3]), wait_ms);
    return 3;
}
