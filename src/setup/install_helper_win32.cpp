// TessarkInstallHelper.exe: the Windows Installer package runs it to close a running Tessark
// before the old files are replaced or removed, and to start it again once the new version is
// in place. Closing goes through the main window (class and title "Tessark") the way the tray
// menu's Quit does, so the program ends as it always ends: documents in work stay in the store.
//
//   TessarkInstallHelper.exe close [<marker file>]
//       Asks the running Tessark of this session to quit (WM_COMMAND with the Quit command, then
//       WM_CLOSE should it still run) and waits for its process to end. When it ended and a
//       marker file is named, the file is created: the package restarts Tessark afterwards.
//       Exit code 0 when no Tessark runs any more, 1 when it did not end in time.
//   TessarkInstallHelper.exe restart <marker file>
//       When the marker file exists: removes it and starts Tessark.exe from this program's
//       folder, without arguments. Exit code 0, or 1 when the start failed.
//   TessarkInstallHelper.exe trust <servers>
//       Adds the servers (origins separated by ";", "," or blanks; the package's TRUSTEDSERVERS)
//       to the user's "TrustedServers" setting, after those it holds already; entries it holds are
//       not repeated. Tessark reads each entry as an origin and leaves out what is no web
//       address. Exit code 0, or 1 when the setting could not be written.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr const wchar_t* MAIN_WINDOW = L"Tessark";
constexpr WPARAM QUIT_COMMAND = 1024;
constexpr DWORD QUIT_WAIT_MS = 20000;
constexpr DWORD CLOSE_WAIT_MS = 10000;

// Sends msg to the main window and waits for its process to end; true when it ended.
bool _ask_and_wait(HWND window, UINT msg, WPARAM wparam, DWORD wait_ms) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
    if (!PostMessageW(window, msg, wparam, 0)) {
        if (process) CloseHandle(process);
        return !IsWindow(window);
    }
    bool ended = false;
    if (process) {
        ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
        CloseHandle(process);
    } else {
        // Without a handle to wait on, the window's end stands for the program's.
        for (DWORD waited = 0; waited < wait_ms && IsWindow(window); waited += 100) Sleep(100);
        ended = !IsWindow(window);
    }
    return ended;
}

int _close(const wchar_t* marker) {
    HWND window = FindWindowW(MAIN_WINDOW, MAIN_WINDOW);
    if (!window) return 0;
    bool ended = _ask_and_wait(window, WM_COMMAND, QUIT_COMMAND, QUIT_WAIT_MS);
    if (!ended && IsWindow(window)) ended = _ask_and_wait(window, WM_CLOSE, 0, CLOSE_WAIT_MS);
    if (!ended) return 1;
    if (marker && *marker) {
        HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return 0;
}

std::wstring _program_beside_me() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"Tessark.exe";
}

int _restart(const wchar_t* marker) {
    if (!marker || !*marker || GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) return 0;
    DeleteFileW(marker);
    const std::wstring program = _program_beside_me();
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &si, &pi)) {
        return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

constexpr const wchar_t* SETTINGS_KEY = L"Software\\Morvane AG\\Tessark\\Settings";
constexpr const wchar_t* TRUSTED_SERVERS = L"TrustedServers";

std::vector<std::wstring> _entries(const std::wstring& text) {
    std::vector<std::wstring> out;
    std::wstring entry;
    for (wchar_t c : text + L";") {
        if (c == L';' || c == L',' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!entry.empty()) out.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    return out;
}

int _trust(const wchar_t* servers) {
    if (!servers) return 2;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 1;
    std::wstring held;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, TRUSTED_SERVERS, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size > 0) {
        held.resize(size / sizeof(wchar_t));
        if (RegQueryValueExW(key, TRUSTED_SERVERS, nullptr, &type, reinterpret_cast<BYTE*>(held.data()), &size) !=
            ERROR_SUCCESS)
            held.clear();
        while (!held.empty() && held.back() == L'\0') held.pop_back();
    }
    std::vector<std::wstring> list = _entries(held);
    for (const auto& entry : _entries(servers)) {
        bool known = false;
        for (const auto& present : list) known = known || CompareStringOrdinal(present.c_str(), -1, entry.c_str(), -1, TRUE) == CSTR_EQUAL;
        if (!known) list.push_back(entry);
    }
    std::wstring joined;
    for (const auto& entry : list) joined += (joined.empty() ? L"" : L";") + entry;
    const LSTATUS written = RegSetValueExW(key, TRUSTED_SERVERS, 0, REG_SZ, reinterpret_cast<const BYTE*>(joined.c_str()),
                                           static_cast<DWORD>((joined.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return written == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    const std::wstring mode = argv[1];
    const wchar_t* marker = argc > 2 ? argv[2] : nullptr;
    int rc = 2;
    if (mode == L"close") rc = _close(marker);
    else if (mode == L"restart") rc = _restart(marker);
    else if (mode == L"trust") rc = _trust(marker);
    LocalFree(argv);
    return rc;
}
