// The stand-in COM application (see fake_com_app.h): a process that plays an application the
// editor monitors drive or watch through COM.
//
// Started with a document (as a monitor or the shell starts an editor) it opens the document:
// holds the file without sharing and, with rot=1, registers it in the running object table
// under its path (a file moniker), as Office applications do. Started by COM (its registered
// LocalServer32 command line, to which COM adds "-Embedding") it waits as an automation server.
// With the option clsid={...} it registers its class object for that class either way, so a
// client's CoCreateInstance reaches this process while it runs (OneNote is both: started with
// a section, and the automation server of its hierarchy).
//
// Options ("key=value;..." from the environment variable TK_FAKE_EDITOR, then from
// "--options <text>" or "--options-file <file>", the later winning):
//   app        illustrator, indesign, photoshop, acrobat, onenote or office; by default from
//              the program's own name (Illustrator.exe, InDesign.exe, Photoshop.exe,
//              Acrobat.exe, ONENOTE.EXE; any other name plays an Office application)
//   clsid      class to serve; log: file that receives one line per call (UTF-8)
//   control    file of faults ("key=value;..."), read again on every automation call, see
//              automation.cpp
//   class      window class (each application has its own default); title: window title
//   rot        1: register open documents in the running object table; rot_name: the name to
//              register instead of the document path (a UNC form, say)
//   mode       open (default): open the document given; never: do not open it
//   hold       1 (default): keep the document file open without sharing; 0: do not
//   single     1 (default for onenote): when a window of the class exists already, hand the
//              document to that instance (WM_COPYDATA) after handoff_ms (300) and exit, as
//              OneNote does
//   schema     2013 (default) or 2010: the namespace of OneNote's hierarchy
//   events     prefix P of the named events: the test sets P-close (close the documents),
//              P-reopen (open the last one again), P-unregister (revoke the documents'
//              running-object-table entries but keep the files), P-exit (end); this program
//              sets P-opened and P-closed
//   delay_ms   pause before opening the document; life_ms: end after this long (60000)
#include "fake_com_app.h"

#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fake_com_app {

namespace {

std::map<std::wstring, std::wstring> options;
std::wstring app_name;
std::vector<std::wstring> documents;
std::wstring last_document;

struct OpenDocument {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD rot_cookie = 0;
};
std::map<std::wstring, OpenDocument> held;

HANDLE opened_event = nullptr;
HANDLE closed_event = nullptr;

void parse_options(const std::wstring& text, std::map<std::wstring, std::wstring>& into) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring pair = text.substr(start, end - start);
        std::size_t eq = pair.find(L'=');
        if (eq != std::wstring::npos) into[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring read_text(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
    return widen(content);
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

std::wstring own_name() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring default_app() {
    std::wstring name = upper(own_name());
    if (name == L"ILLUSTRATOR.EXE") return L"illustrator";
    if (name == L"INDESIGN.EXE") return L"indesign";
    if (name == L"PHOTOSHOP.EXE") return L"photoshop";
    if (name == L"ACROBAT.EXE") return L"acrobat";
    if (name == L"ONENOTE.EXE") return L"onenote";
    return L"office";
}

std::wstring default_class() {
    std::wstring name = upper(own_name());
    static const std::map<std::wstring, std::wstring> classes{
        {L"ILLUSTRATOR.EXE", L"illustrator"},   {L"INDESIGN.EXE", L"indesign"},
        {L"PHOTOSHOP.EXE", L"Photoshop"},       {L"ACROBAT.EXE", L"AcrobatSDIWindow"},
        {L"ONENOTE.EXE", L"Framework::CFrame"}, {L"EXCEL.EXE", L"XLMAIN"},
        {L"POWERPNT.EXE", L"PPTFrameClass"},    {L"VISIO.EXE", L"VISIOA"},
        {L"WINWORD.EXE", L"OpusApp"},           {L"WINPROJ.EXE", L"JWinproj-WhimperMainClass"},
    };
    auto it = classes.find(name);
    return it == classes.end() ? L"TkFakeComApp" : it->second;
}

HANDLE event(const wchar_t* suffix, bool manual_reset) {
    std::wstring prefix = option(L"events");
    if (prefix.empty()) return nullptr;
    return CreateEventW(nullptr, manual_reset, FALSE, (prefix + suffix).c_str());
}

DWORD register_in_rot(const std::wstring& path) {
    std::wstring name = option(L"rot_name", path);
    IMoniker* moniker = nullptr;
    IRunningObjectTable* rot = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(CreateFileMoniker(name.c_str(), &moniker)) && SUCCEEDED(GetRunningObjectTable(0, &rot))) {
        IUnknown* entry = make_rot_entry(path);
        if (FAILED(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, entry, moniker, &cookie))) cookie = 0;
        entry->Release();
    }
    if (rot) rot->Release();
    if (moniker) moniker->Release();
    return cookie;
}

void revoke_from_rot(DWORD cookie) {
    if (cookie == 0) return;
    IRunningObjectTable* rot = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &rot))) {
        rot->Revoke(cookie);
        rot->Release();
    }
}

void unregister_documents() {
    for (auto& [path, doc] : held) {
        revoke_from_rot(doc.rot_cookie);
        doc.rot_cookie = 0;
    }
    record(L"Unregister");
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COPYDATA) {
        auto* data = reinterpret_cast<COPYDATASTRUCT*>(lparam);
        std::wstring path(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        record(L"HandedOver(" + path + L")");
        return open_document(path) ? 1 : 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND create_window(const std::wstring& classname) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = classname.c_str();
    RegisterClassW(&wc);
    std::wstring title = option(L"title", L"Fake COM application");
    return CreateWindowW(classname.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 300, 200, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

int hand_off(HWND server, const std::wstring& path) {
    COPYDATASTRUCT data{};
    data.cbData = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(path.data());
    record(L"HandOff(" + path + L")");
    return SendMessageW(server, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) == 1 ? 0 : 4;
}

}  // namespace

std::wstring option(const std::wstring& key, const std::wstring& fallback) {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

const std::wstring& app() { return app_name; }

void record(const std::wstring& line) {
    std::wstring log = option(L"log");
    if (log.empty()) return;
    // Several processes of one test may write the same log: one short append each.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 50 && file == INVALID_HANDLE_VALUE; ++i) {
        file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = narrow(line) + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring control_text(const std::wstring& key) {
    std::map<std::wstring, std::wstring> values = options;
    std::wstring control = option(L"control");
    if (!control.empty()) {
        parse_options(read_text(control), values);
    }
    auto it = values.find(key);
    return it == values.end() ? L"" : it->second;
}

long control_number(const std::wstring& key, long fallback) {
    std::wstring text = control_text(key);
    if (text.empty()) return fallback;
    return static_cast<long>(wcstoul(text.c_str(), nullptr, 0));
}

const std::vector<std::wstring>& open_documents() { return documents; }

bool open_document(const std::wstring& path) {
    if (held.count(path)) return true;
    OpenDocument doc;
    if (option(L"hold", L"1") == L"1") {
        doc.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (doc.file == INVALID_HANDLE_VALUE) return false;
    }
    if (option(L"rot") == L"1") doc.rot_cookie = register_in_rot(path);
    held[path] = doc;
    documents.push_back(path);
    last_document = path;
    if (opened_event) SetEvent(opened_event);
    return true;
}

void close_documents() {
    for (auto& [path, doc] : held) {
        revoke_from_rot(doc.rot_cookie);
        if (doc.file != INVALID_HANDLE_VALUE) CloseHandle(doc.file);
    }
    bool had = !held.empty();
    held.clear();
    documents.clear();
    if (had) record(L"Closed");
    if (closed_event) SetEvent(closed_event);
}

}  // namespace fake_com_app

using namespace fake_com_app;

int wmain(int argc, wchar_t** argv) {
    wchar_t buffer[8192];
    DWORD n = GetEnvironmentVariableW(L"TK_FAKE_EDITOR", buffer, 8192);
    if (n > 0 && n < 8192) parse_options(std::wstring(buffer, n), options);
    std::wstring document;
    bool embedding = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--options" && i + 1 < argc) parse_options(argv[++i], options);
        else if (arg == L"--options-file" && i + 1 < argc) parse_options(read_text(argv[++i]), options);
        else if (arg == L"-Embedding" || arg == L"/Embedding") embedding = true;
        else document = arg;
    }
    app_name = option(L"app", default_app());
    std::wstring classname = option(L"class", default_class());
    opened_event = event(L"-opened", false);
    closed_event = event(L"-closed", false);
    HANDLE exit_event = event(L"-exit", true);
    HANDLE close_event = event(L"-close", false);
    HANDLE reopen_event = event(L"-reopen", false);
    HANDLE unregister_event = event(L"-unregister", false);

    record(L"Start(" + std::wstring(embedding ? L"-Embedding" : document) + L")");
    bool single = option(L"single", app_name == L"onenote" ? L"1" : L"0") == L"1";
    if (single && !document.empty()) {
        if (HWND running = FindWindowW(classname.c_str(), nullptr)) {
            // A real second instance takes a moment to start before it hands over.
            Sleep(static_cast<DWORD>(_wtoi(option(L"handoff_ms", L"300").c_str())));
            return hand_off(running, document);
        }
    }

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 6;
    create_window(classname);
    DWORD class_cookie = 0;
    if (std::wstring clsid_text = option(L"clsid"); !clsid_text.empty()) {
        CLSID clsid;
        if (FAILED(CLSIDFromString(clsid_text.c_str(), &clsid))) return 7;
        IClassFactory* factory = make_class_factory();
        HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &class_cookie);
        factory->Release();
        if (FAILED(hr)) return 8;
    }
    if (!document.empty() && option(L"mode", L"open") != L"never") {
        Sleep(static_cast<DWORD>(_wtoi(option(L"delay_ms", L"0").c_str())));
        if (!open_document(document)) return 5;
    }

    std::vector<HANDLE> waits;
    for (HANDLE h : {exit_event, close_event, reopen_event, unregister_event})
        if (h) waits.push_back(h);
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
            if (which == close_event) close_documents();
            if (which == reopen_event && !last_document.empty()) open_document(last_document);
            if (which == unregister_event) unregister_documents();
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
    record(L"Exit");
    close_documents();
    if (class_cookie) CoRevokeClassObject(class_cookie);
    CoUninitialize();
    return 0;
}
