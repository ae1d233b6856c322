// A stand-in editor for the tests of the editor monitors and of the edit flow through
// Tessark.exe (built with the tests, never shipped). It opens the document named on its
// command line the way an editor does (read and write, no sharing unless told) and keeps it
// open, shows a window of a given class and title, and saves the document, closes it, opens it
// again or exits when the test signals named events. It can also act as a
// launcher that starts copies of itself, or hand its document to an instance already running.
//
// Options come from the environment variable TK_FAKE_EDITOR (the monitors start the editor
// with the document as the only argument), or from "--options <text>" before the document:
// "key=value" pairs separated by ";":
//   mode       hold (default): open the document and hold it; never: do not open it;
//              launcher: start `children` copies of this program with the document (their mode
//              is `child_mode`, default hold) and exit at once when launcher_exit=1, else wait;
//              handoff: send the document to the running instance whose window class is
//              `server_class` (after delay_ms) and exit; serve: hold the document named on the
//              command line (if any) and every document handed over; the signals below act on
//              the document opened last, the others stay open until the program ends
//   class      window class (default TkFakeEditor); title: window title, %f = file name
//   share      none (default): hold the document without sharing; read: let others read it
//              while it is held, as Word does (another program can copy an open document)
//   save_from  a file whose content a save writes into the held document (through the handle
//              the editor holds, so the document keeps its sharing)
//   save_way   handle (default): the save above; word: save as Word does, by renaming instead:
//              write the content into "~WRL0001.tmp" beside the document, let go of the
//              document, rename it away ("~WRD0000.tmp"), rename the temporary file in, delete
//              the old one and hold the new document; save_report names a file that gets a line
//              per save: "saved", or "failed: <step>: <Windows error code>"
//   events     prefix P of the named events: the test sets P-close (let go of the document),
//              P-reopen (open it again), P-save (save: write the content of save_from), P-exit
//              (end); this program sets P-opened, P-closed and P-saved
//   delay_ms   pause before opening the document; life_ms: end after this long (60000)
//   pipe       block: also hold a pipe with a read pending on it for the program's life, as
//              programs that wait for input on a synchronous pipe do (on Windows, queries of
//              such a handle's name wait for the read)
//   trace      auto (default): copied under the name of an application that leaves a trace
//              beside the documents it has open, do the same: WINWORD.EXE, EXCEL.EXE,
//              POWERPNT.EXE, VISIO.EXE and MindManager.exe create their owner file ("~$..."),
//              soffice.exe its lock file (".~lock.<name>#"), once the document is open, and
//              remove it when they close the document or exit normally (a killed process
//              leaves it behind, as the real ones do); none: no trace under any name
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::wstring, std::wstring> options;
std::wstring document;
HANDLE held = INVALID_HANDLE_VALUE;
// Documents opened before the current one (serve mode), held until the program ends.
std::vector<std::pair<std::wstring, HANDLE>> others;
HANDLE opened_event = nullptr;
HANDLE closed_event = nullptr;
HANDLE saved_event = nullptr;

std::wstring option(const std::wstring& key, const std::wstring& fallback = L"") {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

void parse_options(const std::wstring& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring pair = text.substr(start, end - start);
        std::size_t eq = pair.find(L'=');
        if (eq != std::wstring::npos) options[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
}

std::wstring format_options() {
    std::wstring text;
    for (const auto& [key, value] : options) text += (text.empty() ? L"" : L";") + key + L"=" + value;
    return text;
}

HANDLE event(const wchar_t* suffix, bool manual_reset) {
    std::wstring prefix = option(L"events");
    if (prefix.empty()) return nullptr;
    return CreateEventW(nullptr, manual_reset, FALSE, (prefix + suffix).c_str());
}

std::wstring file_name(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

// The file the application this program stands in for keeps beside an open document; empty
// when it keeps none.
std::wstring trace_file(const std::wstring& document) {
    if (option(L"trace", L"auto") == L"none" || document.empty()) return L"";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = upper(file_name(self));
    std::wstring name = file_name(document);
    std::wstring folder = document.substr(0, document.size() - name.size());
    std::size_t dot = name.rfind(L'.');
    std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
    if (program == L"WINWORD.EXE") {
        std::wstring kept = stem.size() < 7 ? stem : stem.substr(stem.size() == 7 ? 1 : 2);
        return folder + L"~$" + kept + extension;
    }
    if (program == L"EXCEL.EXE" || program == L"POWERPNT.EXE") return folder + L"~$" + name;
    if (program == L"VISIO.EXE")
        return folder + L"~$$" + stem + L".~" + (extension.empty() ? L"" : extension.substr(1));
    if (program == L"MINDMANAGER.EXE") return folder + L"~$" + name + L".~$lock";
    if (program == L"SOFFICE.EXE") return folder + L".~lock." + name + L"#";
    return L"";
}

void create_trace() {
    std::wstring trace = trace_file(document);
    if (trace.empty()) return;
    HANDLE file = CreateFileW(trace.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, "tessark-test", 12, &written, nullptr);
    CloseHandle(file);
}

HANDLE hold(const std::wstring& path) {
    const DWORD share = option(L"share") == L"read" ? FILE_SHARE_READ : 0;
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool open_document() {
    if (document.empty() || held != INVALID_HANDLE_VALUE) return held != INVALID_HANDLE_VALUE;
    held = hold(document);
    if (held == INVALID_HANDLE_VALUE) return false;
    create_trace();
    if (opened_event) SetEvent(opened_event);
    return true;
}

void close_document() {
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
        std::wstring trace = trace_file(document);
        if (!trace.empty()) DeleteFileW(trace.c_str());
    }
    held = INVALID_HANDLE_VALUE;
    if (closed_event) SetEvent(closed_event);
}

// Ends the program's hold on every document, the current one last.
void close_all_documents() {
    for (auto& [path, handle] : others) {
        CloseHandle(handle);
        std::wstring trace = trace_file(path);
        if (!trace.empty()) DeleteFileW(trace.c_str());
    }
    others.clear();
    close_document();
}

// A save: the content of save_from replaces the held document's content.
void save_document() {
    if (held == INVALID_HANDLE_VALUE) return;
    HANDLE source = CreateFileW(option(L"save_from").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return;
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(source, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
    CloseHandle(source);
    SetFilePointer(held, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(held, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    SetEndOfFile(held);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(held, nullptr, nullptr, &now);
    FlushFileBuffers(held);
    if (saved_event) SetEvent(saved_event);
}

void report_save(const std::wstring& line) {
    std::wstring report = option(L"save_report");
    if (report.empty()) return;
    HANDLE file = CreateFileW(report.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text(line.begin(), line.end());  // ASCII
    text += "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// A save the way Word makes it: nothing is written into the document itself. The document stays
// open for the user throughout (its owner file stays); only the handle moves to the new file.
void save_document_as_word() {
    if (held == INVALID_HANDLE_VALUE) return;
    std::wstring name = file_name(document);
    std::wstring folder = document.substr(0, document.size() - name.size());
    std::wstring temporary = folder + L"~WRL0001.tmp", old = folder + L"~WRD0000.tmp";
    auto failed = [](const wchar_t* step) {
        report_save(std::wstring(L"failed: ") + step + L": " + std::to_wstring(GetLastError()));
    };
    if (!CopyFileW(option(L"save_from").c_str(), temporary.c_str(), FALSE)) return failed(L"write the temporary file");
    CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(document.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        failed(L"rename the document away");
        DeleteFileW(temporary.c_str());
    } else if (!MoveFileExW(temporary.c_str(), document.c_str(), 0)) {
        failed(L"rename the temporary file in");
        MoveFileExW(old.c_str(), document.c_str(), 0);
    } else if (!DeleteFileW(old.c_str())) {
        failed(L"delete the old document");
    } else {
        report_save(L"saved");
    }
    held = hold(document);
    if (saved_event) SetEvent(saved_event);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COPYDATA) {
        auto* data = reinterpret_cast<COPYDATASTRUCT*>(lparam);
        // The document open so far stays open beside the new one.
        if (held != INVALID_HANDLE_VALUE) others.emplace_back(document, held);
        held = INVALID_HANDLE_VALUE;
        document.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        return open_document() ? 1 : 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// A pipe whose read end has a synchronous read pending for as long as the program runs.
void hold_blocked_pipe() {
    static HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return;
    CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            char byte = 0;
            DWORD read = 0;
            ReadFile(read_end, &byte, 1, &read, nullptr);
            return 0;
        },
        nullptr, 0, nullptr);
}

HWND create_window() {
    std::wstring classname = option(L"class", L"TkFakeEditor");
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = classname.c_str();
    RegisterClassW(&wc);
    std::wstring title = option(L"title", L"Fake editor");
    if (auto at = title.find(L"%f"); at != std::wstring::npos) title.replace(at, 2, file_name(document));
    return CreateWindowW(classname.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                         nullptr, nullptr, wc.hInstance, nullptr);
}

int start_children() {
    int count = _wtoi(option(L"children", L"1").c_str());
    std::wstring launcher_exit = option(L"launcher_exit", L"0");
    options[L"mode"] = option(L"child_mode", L"hold");
    SetEnvironmentVariableW(L"TK_FAKE_EDITOR", format_options().c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    for (int i = 0; i < count; ++i) {
        std::wstring command = L"\"" + std::wstring(self) + L"\" \"" + document + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return 2;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return launcher_exit == L"1" ? 0 : -1;
}

int hand_off() {
    Sleep(static_cast<DWORD>(_wtoi(option(L"delay_ms", L"0").c_str())));
    HWND server = nullptr;
    for (int i = 0; i < 50 && server == nullptr; ++i) {
        server = FindWindowW(option(L"server_class").c_str(), nullptr);
        if (server == nullptr) Sleep(100);
    }
    if (server == nullptr) return 3;
    COPYDATASTRUCT data{};
    data.cbData = static_cast<DWORD>(document.size() * sizeof(wchar_t));
    data.lpData = document.data();
    return SendMessageW(server, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) == 1 ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(L"TK_FAKE_EDITOR", buffer, 4096);
    if (n > 0 && n < 4096) parse_options(std::wstring(buffer, n));
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--options" && i + 1 < argc) parse_options(argv[++i]);
        else document = arg;
    }
    std::wstring mode = option(L"mode", L"hold");
    opened_event = event(L"-opened", false);
    closed_event = event(L"-closed", false);
    saved_event = event(L"-saved", false);
    HANDLE exit_event = event(L"-exit", true);
    HANDLE close_event = event(L"-close", false);
    HANDLE reopen_event = event(L"-reopen", false);
    HANDLE save_event = event(L"-save", false);

    if (mode == L"handoff") return hand_off();
    if (option(L"pipe") == L"block") hold_blocked_pipe();
    if (mode == L"launcher") {
        int code = start_children();
        if (code >= 0) return code;
    }
    create_window();
    if (mode == L"hold" || (mode == L"serve" && !document.empty())) {
        Sleep(static_cast<DWORD>(_wtoi(option(L"delay_ms", L"0").c_str())));
        if (!open_document()) return 5;
    }

    // A launcher holds no document: the close, reopen and save signals are for its children.
    std::vector<HANDLE> waits;
    for (HANDLE h : {exit_event, close_event, reopen_event, save_event})
        if (h && (mode != L"launcher" || h == exit_event)) waits.push_back(h);
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(option(L"life_ms", L"60000").c_str()));
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        DWORD r = MsgWaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                            static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        if (r == WAIT_TIMEOUT) break;
        if (r < WAIT_OBJECT_0 + waits.size()) {
            HANDLE which = waits[r - WAIT_OBJECT_0];
            if (which == exit_event) break;
            if (which == close_event) close_document();
            if (which == reopen_event) open_document();
            if (which == save_event) option(L"save_way") == L"word" ? save_document_as_word() : save_document();
            continue;
        }
        MSG msg;
        bool quit = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (quit) break;
    }
    close_all_documents();
    return 0;
}
