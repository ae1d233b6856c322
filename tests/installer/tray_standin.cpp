// Stand-in for a running Tessark in the installer tests: a hidden main window of class and
// title "Tessark", as the tray program has, that ends on its Quit command (WM_COMMAND 1024)
// or WM_CLOSE and records which one it got in the file named by its first argument.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

namespace {

const wchar_t* g_record = nullptr;

void _record(const char* line) {
    if (!g_record) return;
    FILE* f = _wfopen(g_record, L"ab");
    if (!f) return;
    std::fputs(line, f);
    std::fputs("\n", f);
    std::fclose(f);
}

LRESULT CALLBACK _window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COMMAND && LOWORD(wparam) == 1024) {
        _record("quit command");
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_CLOSE) {
        _record("close message");
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1) g_record = argv[1];
    WNDCLASSW wc{};
    wc.lpfnWndProc = _window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"Tessark";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(L"Tessark", L"Tessark", WS_OVERLAPPED | WS_SYSMENU, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                              nullptr, nullptr, instance, nullptr);
    if (!hwnd) return 1;
    _record("started");
    MSG msg;
    // Ends on its own after five minutes, so a test that never closes it leaves nothing behind.
    SetTimer(hwnd, 1, 300000, nullptr);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) {
            _record("timed out");
            break;
        }
        DispatchMessageW(&msg);
    }
    return 0;
}
