// The flow a user lives, end to end with real processes: the development server runs,
// Tessark.exe runs, a browser starts a second Tessark.exe with a "tk:" link; the document opens
// in Notepad, a save reaches the server, closing Notepad brings the check-in question, and the
// answer decides what the server shows. Also a view link (read-only copy, no lock), and the
// processor time Tessark takes while it waits in the tray. Links of servers nobody trusts yet ask
// first, and a view link to a program starts nothing.
//
// Every case starts from an empty data folder, and every process it starts (Tessark.exe, the
// editors Tessark starts in turn) runs in a job that the case ends: a Notepad left open by a
// failed case cannot hold the test run's output open or show up in the next case.
//
// With TK_SCREENSHOT_DIR set (scripts/screenshots), the test stops at the tray menu, the flyout
// and the check-in dialog, writes "<name>.ready" there and waits for "<name>.done" (the script
// takes the screenshot in between).
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>
#include <urlmon.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "flow/flow_support.h"
#include "support/child_process.h"
#include "tessark/base/settings.h"
#include "tessark/base/app_data.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/editors.h"
#include "win32/flyout_window.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/support/e2e_helpers.h"
#include "win32/support/ui_helpers.h"
#include "win32/web_shell.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;
using namespace test::e2e;


struct WindowSearch {
    std::wstring cls;
    std::wstring title_part;
    std::vector<HWND> found;
};

BOOL CALLBACK _collect(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t cls[128] = {};
    wchar_t title[512] = {};
    GetClassNameW(hwnd, cls, 128);
    GetWindowTextW(hwnd, title, 512);
    if (search->cls == cls && std::wstring(title).find(search->title_part) != std::wstring::npos && IsWindowVisible(hwnd))
        search->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> notepads(const std::wstring& title_part) {
    WindowSearch search{L"Notepad", title_part, {}};
    EnumWindows(&_collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::uint64_t _ticks(const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The processor time (user and kernel) of the process so far, in seconds, read two ways: the
// process's own count, and the sum over its running threads. Windows keeps the first up to
// date; Wine counts there only the threads that have ended, but gives each running thread's
// time. The larger of the two is the time the process has certainly used.
double processor_seconds(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    std::uint64_t own = 0;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) own = _ticks(kernel) + _ticks(user);
    std::uint64_t threads = 0;
    const DWORD process_id = GetProcessId(process);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != process_id) continue;
            HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
            if (!thread) continue;
            if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) threads += _ticks(kernel) + _ticks(user);
            CloseHandle(thread);
        }
        CloseHandle(snapshot);
    }
    return static_cast<double>(std::max(own, threads)) / 1e7;
}

// The share of the wall time the process spends on the processor over `seconds`.
double processor_share(HANDLE process, double seconds) {
    const double before = processor_seconds(process);
    const auto start = std::chrono::steady_clock::now();
    Sleep(static_cast<DWORD>(seconds * 1000));
    const double after = processor_seconds(process);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (after - before) / wall;
}

// A pause for the screenshot script, when it runs.
void screenshot_point(const std::string& name) {
    const char* dir = std::getenv("TK_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    const fs::path folder = unicode::path_from_utf8(dir);
    std::ofstream(folder / (name + ".ready")) << name;
    ui::pump_until([&] { return fs::exists(folder / (name + ".done")); }, 30);
}

// The text of a cell of another process's list view: the item record and its text buffer
// live in that process, where the control writes.
std::wstring remote_cell(HWND list, int row, int column) {
    DWORD owner = 0;
    GetWindowThreadProcessId(list, &owner);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, owner);
    if (!process) return L"<no access>";
    constexpr int CHARS = 256;
    auto* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + CHARS * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    std::wstring text = L"<no memory>";
    if (remote) {
        LVITEMW item{};
        item.iSubItem = column;
        item.cchTextMax = CHARS;
        item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
        wchar_t buffer[CHARS] = {};
        WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
        WriteProcessMemory(process, item.pszText, buffer, sizeof(buffer), nullptr);
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
        if (ReadProcessMemory(process, item.pszText, buffer, sizeof(buffer) - sizeof(wchar_t), nullptr)) text = buffer;
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

class UserFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::DevServer::available()) GTEST_SKIP() << "needs the development server (ctest fixture devserver)";
        ASSERT_EQ(find_tessark(), nullptr) << "another Tessark is running";
        // Every Windows machine opens ".txt" with Notepad, whose file there is NOTEPAD.EXE; Wine's
        // is notepad.exe, a name the editors table does not know (names are compared exactly).
        // The test prefix may also lack the association, and Wine's shell reads associations
        // from the machine's classes only.
        wchar_t system_dir[MAX_PATH] = {};
        GetSystemDirectoryW(system_dir, MAX_PATH);
        const fs::path editor_dir = fs::temp_directory_path() / "tk-e2e-editor";
        fs::create_directories(editor_dir);
        std::error_code copy_error;
        fs::copy_file(fs::path(system_dir) / L"notepad.exe", editor_dir / L"NOTEPAD.EXE",
                      fs::copy_options::overwrite_existing, copy_error);
        set_machine_class_value(L"Software\\Classes\\.txt", L"txtfile");
        set_machine_class_value(L"Software\\Classes\\txtfile\\shell\\open\\command",
                        L"\"" + (editor_dir / L"NOTEPAD.EXE").wstring() + L"\" \"%1\"");
        // The association decides, not an editor setting for ".txt" (scripts/run makes one in
        // the same prefix).
        RegDeleteTreeW(HKEY_CURRENT_USER, unicode::widen(editors::editor_settings_key(".txt")).c_str());
        server = std::make_unique<test::DevServer>();
        // The development server is one the administrator trusts: the machine's TrustedServers.
        WritableSystemSettings()->set("TrustedServers", server->trusted_servers());
        filename = "Report " + random_tag() + ".txt";
        id = server->create_document(test::Profiles::json_tus(), "first version\r\n", filename);
        clean_data_folder();
        set_debug_log(true);
        // The processes of this case: ended with the job (also when the test program dies).
        job = CreateJobObjectW(nullptr, nullptr);
        ASSERT_NE(job, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        tessark = start(test::tessark_executable().wstring(), {});
        hwnd = ui::wait_for_window(find_tessark, 30);
        ASSERT_NE(hwnd, nullptr);
        GetWindowThreadProcessId(hwnd, &pid);
    }
    void TearDown() override {
        if (!HasFailure()) {
            // The way a user ends: the editor first, then Quit in the tray menu.
            for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
            if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
            if (tessark) EXPECT_EQ(tessark->wait(30), std::optional<int>(0));
        }
        // Whatever still runs (all of it after a failure): Tessark, its editors, its dialogs.
        if (job) {
            TerminateJobObject(job, 255);
            CloseHandle(job);
            job = nullptr;
        }
        tessark.reset();
        ui::pump_until([&] { return notepads(unicode::widen(filename)).empty() && !find_tessark(); }, 10);
        if (server) expect_clean_debug_log(server->issued_secrets());
        set_debug_log(false);
    }

    // Starts a program inside the case's job.
    std::unique_ptr<ui::Program> start(const std::wstring& executable, const std::vector<std::string>& args) {
        auto program = std::make_unique<ui::Program>(executable, args);
        if (program->handle()) EXPECT_TRUE(AssignProcessToJobObject(job, program->handle())) << GetLastError();
        return program;
    }
    void hand_over(const std::string& link) {
        auto browser_start = start(test::tessark_executable().wstring(), {link});
        EXPECT_EQ(browser_start->wait(60), std::optional<int>(0));
    }
    HWND wait_for_notepad(std::size_t count = 1) {
        HWND found = nullptr;
        ui::pump_until(
            [&] {
                auto pads = notepads(unicode::widen(filename));
                if (pads.size() >= count) found = pads.front();
                return pads.size() >= count;
            },
            60);
        return found;
    }
    // A dialog of Tessark that the test does not expect, with its text (empty when none).
    std::string stray_dialog() {
        HWND box = ui::find_any_dialog(pid);
        if (!box) return "";
        wchar_t title[256] = {};
        GetWindowTextW(box, title, 256);
        return unicode::narrow(title) + ": " + unicode::narrow(ui::dialog_text(box));
    }
    bool wait_for(const std::function<bool()>& done, double seconds = 60) {
        return ui::pump_until(done, seconds);
    }

    // Opens the document for editing and saves a change as the editor would; answers the local copy.
    fs::path edit_and_save(const std::string& content) {
        hand_over(server->link("checkout", Json::array({id})));
        std::optional<fs::path> local;
        EXPECT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Documents", filename)).has_value(); }))
            << stray_dialog();
        if (!local) return {};
        EXPECT_NE(wait_for_notepad(), nullptr) << "Notepad did not open the document. " << stray_dialog();
        Json state = server->document(id);
        EXPECT_FALSE(state["checked_out_by"].is_null());
        EXPECT_FALSE(state["lock"].is_null());
        // A save: the file gets new content and a new modification time.
        Sleep(1100);
        std::ofstream(*local, std::ios::binary | std::ios::trunc) << content;
        EXPECT_TRUE(wait_for([&] { return server->content(id) == content; }, 60))
            << "the change did not reach the server. " << stray_dialog();
        return *local;
    }
    HWND close_editor_and_wait_for_checkin() {
        for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
        return ui::wait_for_window([&] { return ui::find_dialog(L"Checkin document", pid); }, 60);
    }

    // Waits until the server holds a version newer than `version_before`, checked in with
    // `comment` and holding `content`, with the document free again, and until the local copy
    // is gone.
    void expect_checked_in(int version_before, const std::string& comment, const std::string& content,
                           const fs::path& local) {
        Json state;
        EXPECT_TRUE(wait_for([&] {
            state = server->document(id);
            return state["version"].get<int>() > version_before;
        })) << state.dump() << stray_dialog();
        EXPECT_EQ(state["versions"].back()["comment"], comment);
        EXPECT_EQ(server->content(id), content);
        EXPECT_TRUE(state["checked_out_by"].is_null());
        EXPECT_TRUE(state["lock"].is_null());
        EXPECT_TRUE(wait_for([&] { return !fs::exists(local); }, 30)) << "the local copy is still there";
        EXPECT_EQ(stray_dialog(), "");
    }

    // Tessark ends while the document is open in Notepad (the installer's way: no question),
    // Notepad is closed meanwhile and the copy changed once more; then Tessark starts again and
    // finds the document in work with no editor. Answers the local copy.
    fs::path leave_in_work_and_restart(const std::string& later_change) {
        const fs::path local = edit_and_save("saved while Notepad ran\r\n");
        if (local.empty()) return {};
        PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
        EXPECT_EQ(tessark->wait(30), std::optional<int>(0)) << "Tessark did not end";
        for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
        EXPECT_TRUE(wait_for([&] { return notepads(unicode::widen(filename)).empty(); }, 20));
        Sleep(1100);
        std::ofstream(local, std::ios::binary | std::ios::trunc) << later_change;
        tessark = start(test::tessark_executable().wstring(), {});
        hwnd = ui::wait_for_window(find_tessark, 30);
        EXPECT_NE(hwnd, nullptr);
        GetWindowThreadProcessId(hwnd, &pid);
        return local;
    }
    // The flyout's list with the document's row, shown by a click on the icon.
    HWND open_flyout() {
        PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_LBUTTONUP, 0));
        HWND flyout = ui::wait_for_window([] { return FindWindowW(L"NotificationFlyout", L"NotificationFlyout"); }, 20);
        if (!flyout) return nullptr;
        HWND list = ui::wait_for_window([&] { return GetDlgItem(flyout, IDC_LISTBOX); }, 10);
        if (list) wait_for([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1; }, 10);
        return list;
    }
    // A right click on the first row: the list view hands its point to the flyout; answers the
    // open menu of Tessark.
    HWND open_row_menu(HWND list) {
        RECT header{};
        if (HWND header_control = FindWindowExW(list, nullptr, WC_HEADERW, nullptr))
            GetClientRect(header_control, &header);
        POINT at{30, header.bottom + 6};
        ClientToScreen(list, &at);
        PostMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(at.x, at.y));
        return ui::wait_for_window(ui::find_popup_menu, 20);
    }
    // Picks the n-th entry of an open menu of Tessark with the keyboard (a menu of another
    // process cannot be read under Wine).
    static void pick(HWND menu, int steps) {
        for (int i = 0; i < steps; ++i) {
            PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
            Sleep(50);
        }
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }

    std::unique_ptr<test::DevServer> server;
    std::string filename;
    std::string id;
    HANDLE job = nullptr;
    std::unique_ptr<ui::Program> tessark;
    HWND hwnd = nullptr;
    DWORD pid = 0;
};

TEST_F(UserFlow, EditSaveCloseAndCheckInWithAComment) {
    const fs::path local = edit_and_save("second version\r\n");
    ASSERT_FALSE(local.empty());
    const int version_before = server->document(id)["version"].get<int>();

    // The tray menu and the flyout while the document is in work.
    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_RBUTTONUP, 0));
    HWND menu = ui::wait_for_window(ui::find_popup_menu, 20);
    ASSERT_NE(menu, nullptr);
    DWORD menu_pid = 0;
    GetWindowThreadProcessId(menu, &menu_pid);
    EXPECT_EQ(menu_pid, pid) << "the menu is not Tessark's";
    screenshot_point("tray-menu");
    // Its first entry, chosen with the keyboard as a user does: About names the version. (The
    // entries themselves are checked inside the process by the tray tests: a menu of another
    // process cannot be read under Wine.)
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    HWND about = ui::wait_for_window([&] { return ui::find_dialog(L"Tessark", pid); }, 20);
    ASSERT_NE(about, nullptr) << "About did not open. " << stray_dialog();
    EXPECT_NE(ui::dialog_text(about).find(L" for Windows"), std::wstring::npos) << unicode::narrow(ui::dialog_text(about));
    ASSERT_TRUE(ui::press(about, IDOK));
    ASSERT_TRUE(wait_for([&] { return ui::find_popup_menu() == nullptr && !ui::find_dialog(L"Tessark", pid); }, 10));

    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_LBUTTONUP, 0));
    HWND flyout = ui::wait_for_window([] { return FindWindowW(L"NotificationFlyout", L"NotificationFlyout"); }, 20);
    ASSERT_NE(flyout, nullptr);
    HWND list = ui::wait_for_window([&] { return GetDlgItem(flyout, IDC_LISTBOX); }, 10);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(wait_for([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1; }, 10));
    screenshot_point("flyout");
    // A double click on the row opens the document in its editor again. The first row lies
    // just below the column header.
    RECT header{};
    if (HWND header_control = FindWindowExW(list, nullptr, WC_HEADERW, nullptr))
        GetClientRect(header_control, &header);
    const LPARAM row = MAKELPARAM(30, header.bottom + 6);
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, row);
    EXPECT_NE(wait_for_notepad(2), nullptr) << "the double click opened no editor. " << stray_dialog();
    PostMessageW(hwnd, WMAPP_HIDEFLYOUT, 0, 0);
    EXPECT_TRUE(wait_for([] { return FindWindowW(L"NotificationFlyout", L"NotificationFlyout") == nullptr; }, 10));

    HWND dialog = close_editor_and_wait_for_checkin();
    ASSERT_NE(dialog, nullptr) << "no check-in question. " << stray_dialog();
    const std::wstring comment = L"Totals corrected";
    ASSERT_TRUE(ui::type(dialog, 1000, comment));
    screenshot_point("checkin-dialog");
    ASSERT_TRUE(ui::press(dialog, IDOK));

    expect_checked_in(version_before, "Totals corrected", "second version\r\n", local);
}

TEST_F(UserFlow, EditSaveCloseAndAnswerNoKeepsTheCheckout) {
    const fs::path local = edit_and_save("draft\r\n");
    ASSERT_FALSE(local.empty());
    const int version_before = server->document(id)["version"].get<int>();
    HWND dialog = close_editor_and_wait_for_checkin();
    ASSERT_NE(dialog, nullptr) << "no check-in question. " << stray_dialog();
    ASSERT_TRUE(ui::type(dialog, 1000, L"not this one"));
    ASSERT_TRUE(ui::press(dialog, IDCANCEL));
    EXPECT_TRUE(wait_for([&] { return !fs::exists(local); }, 30)) << "the local copy is still there";
    Json state = server->document(id);
    EXPECT_EQ(state["version"].get<int>(), version_before);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_EQ(server->content(id), "draft\r\n");
    for (const auto& v : state["versions"]) EXPECT_NE(v["comment"], "not this one");
    EXPECT_EQ(stray_dialog(), "");
}

// Tessark ends while Notepad holds a document in work and is started again: an upgrade ends
// and restarts it through the installer's own helper (TessarkInstallHelper.exe close and
// restart, as the package runs them around replacing the files), a crash ends it without a
// word. The Notepad still open is adopted: a save made while Tessark was away and one made
// afterwards reach the server without the user doing anything, nothing is announced as left
// checked out, and closing Notepad brings the check-in question.
enum class Ending { upgrade, crash };

class AdoptAfterRestart : public UserFlow, public ::testing::WithParamInterface<Ending> {
protected:
    fs::path install_helper() const { return test::tessark_executable().parent_path() / "TessarkInstallHelper.exe"; }
    static std::string debug_log_from(std::size_t offset) {
        std::ifstream in(app_data_dir() / "debug.log", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::size_t debug_log_size() {
        std::error_code error;
        auto size = fs::file_size(app_data_dir() / "debug.log", error);
        return error ? std::size_t{0} : static_cast<std::size_t>(size);
    }
};

TEST_P(AdoptAfterRestart, TheNotepadStillOpenIsFollowedAgain) {
    hand_over(server->link("checkout", Json::array({id})));
    std::optional<fs::path> local;
    ASSERT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Documents", filename)).has_value(); }))
        << stray_dialog();
    HWND pad = wait_for_notepad();
    ASSERT_NE(pad, nullptr) << "Notepad did not open the document. " << stray_dialog();
    ASSERT_TRUE(wait_for([&] { return !server->document(id)["lock"].is_null(); }, 30));
    // The editor is recorded with the document before Tessark goes.
    ASSERT_TRUE(wait_for([&] {
        std::ifstream in(local->parent_path() / "metadata.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\"NOTEPAD.EXE\"") != std::string::npos;
    }, 10));

    const fs::path marker = fs::temp_directory_path() / ("tk-restart-" + random_tag());
    if (GetParam() == Ending::upgrade) {
        auto close = start(install_helper().wstring(), {"close", unicode::path_to_utf8(marker)});
        EXPECT_EQ(close->wait(60), std::optional<int>(0));
        EXPECT_TRUE(fs::exists(marker)) << "the helper did not note the restart";
        EXPECT_EQ(tessark->wait(30), std::optional<int>(0));
    } else {
        ASSERT_TRUE(TerminateProcess(tessark->handle(), 3));
        EXPECT_EQ(tessark->wait(30), std::optional<int>(3));
    }
    ASSERT_TRUE(wait_for([] { return find_tessark() == nullptr; }, 10));
    ASSERT_TRUE(IsWindow(pad)) << "Notepad went with Tessark";

    Sleep(1100);
    std::ofstream(*local, std::ios::binary | std::ios::trunc) << "saved while Tessark was away\r\n";

    // Started again: by the helper after the new files are in place, or by the user (or the
    // logon) after the crash.
    const std::size_t log_before = debug_log_size();
    if (GetParam() == Ending::upgrade) {
        tessark = start(install_helper().wstring(), {"restart", unicode::path_to_utf8(marker)});
        EXPECT_EQ(tessark->wait(60), std::optional<int>(0));
    } else {
        tessark = start(test::tessark_executable().wstring(), {});
    }
    hwnd = ui::wait_for_window(find_tessark, 30);
    ASSERT_NE(hwnd, nullptr);
    GetWindowThreadProcessId(hwnd, &pid);
    EXPECT_TRUE(wait_for([&] { return server->content(id) == "saved while Tessark was away\r\n"; }, 60))
        << "the save made meanwhile did not reach the server. " << stray_dialog();
    Sleep(1100);
    std::ofstream(*local, std::ios::binary | std::ios::trunc) << "saved after the restart\r\n";
    EXPECT_TRUE(wait_for([&] { return server->content(id) == "saved after the restart\r\n"; }, 60))
        << "the save after the restart did not reach the server. " << stray_dialog();
    const std::string log = debug_log_from(log_before);
    const std::size_t adopted = log.find("Controller#adopt_editors() -> [document=" + filename + ", editor=NOTEPAD.EXE, pid=");
    EXPECT_NE(adopted, std::string::npos) << "no adoption in the log";
    if (adopted != std::string::npos) {
        EXPECT_NE(log.find("] adopted", adopted), std::string::npos);
    }
    EXPECT_EQ(log.find("Controller#announce_checked_out()"), std::string::npos)
        << "the adopted document was announced as left checked out";
    EXPECT_EQ(stray_dialog(), "");

    const int version_before = server->document(id)["version"].get<int>();
    HWND dialog = close_editor_and_wait_for_checkin();
    ASSERT_NE(dialog, nullptr) << "no check-in question. " << stray_dialog();
    ASSERT_TRUE(ui::type(dialog, 1000, L"after the restart"));
    ASSERT_TRUE(ui::press(dialog, IDOK));
    expect_checked_in(version_before, "after the restart", "saved after the restart\r\n", *local);
}

INSTANTIATE_TEST_SUITE_P(EndedBy, AdoptAfterRestart, ::testing::Values(Ending::upgrade, Ending::crash),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::upgrade ? "Upgrade" : "Crash";
                         });

// Notepad closed while Tessark was not running: nothing to adopt; the document rests and is
// announced, and no check-in question comes by itself.
TEST_F(UserFlow, ANotepadClosedWhileTessarkWasAwayLeavesTheDocumentResting) {
    hand_over(server->link("checkout", Json::array({id})));
    std::optional<fs::path> local;
    ASSERT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Documents", filename)).has_value(); }))
        << stray_dialog();
    ASSERT_NE(wait_for_notepad(), nullptr) << stray_dialog();
    ASSERT_TRUE(wait_for([&] { return !server->document(id)["lock"].is_null(); }, 30));
    PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
    EXPECT_EQ(tessark->wait(30), std::optional<int>(0));
    for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_for([&] { return notepads(unicode::widen(filename)).empty(); }, 20));

    tessark = start(test::tessark_executable().wstring(), {});
    hwnd = ui::wait_for_window(find_tessark, 30);
    ASSERT_NE(hwnd, nullptr);
    GetWindowThreadProcessId(hwnd, &pid);
    std::string log;
    EXPECT_TRUE(wait_for([&] {
        std::ifstream in(app_data_dir() / "debug.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
        return log.find("Controller#announce_checked_out() -> [documents=1]") != std::string::npos;
    }, 30)) << "the resting document was not announced";
    EXPECT_NE(log.find("resting: the editor does not hold it"), std::string::npos);
    Sleep(2000);  // a few passes
    EXPECT_EQ(stray_dialog(), "") << "a resting document asks nothing";
    EXPECT_TRUE(fs::exists(*local));
    EXPECT_FALSE(server->document(id)["lock"].is_null());
}

TEST_F(UserFlow, ViewLinkOpensAReadOnlyCopyWithoutLock) {
    hand_over(server->link("view", Json::array({id})));
    std::optional<fs::path> local;
    EXPECT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Read-only Documents", filename)).has_value(); }))
        << stray_dialog();
    EXPECT_NE(wait_for_notepad(), nullptr) << stray_dialog();
    Json state = server->document(id);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_TRUE(server->requests(id, "lock").empty());
    EXPECT_TRUE(server->requests(id, "checkout").empty());
    EXPECT_FALSE(find_file(app_data_dir() / "Documents", filename).has_value());
    for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
    Sleep(1500);
    EXPECT_EQ(stray_dialog(), "");
}

// Waiting in the tray costs next to no processor time: the sync ticks come twice a second and
// a pass with nothing to do makes no request. A bound that catches a busy loop (a spinning
// message loop, a poller without pause), not a speed measurement.
TEST_F(UserFlow, WaitingInTheTrayTakesAlmostNoProcessorTime) {
    constexpr double MAX_SHARE = 0.05;
    HANDLE process = tessark->handle();
    ASSERT_NE(process, nullptr);
    // The measure sees a busy process as busy: this one, with a thread spinning, read through a
    // handle of its own (as for another process).
    {
        std::atomic<bool> stop{false};
        std::thread spinner([&] {
            while (!stop.load()) {
            }
        });
        HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
        const double share = processor_share(self, 2);
        stop = true;
        spinner.join();
        CloseHandle(self);
        EXPECT_GT(share, MAX_SHARE) << "the measure does not see a busy process";
    }
    Sleep(2000);  // the start's work is done
    EXPECT_LT(processor_share(process, 5), MAX_SHARE) << "idle without documents";

    // A document in work whose editor is open: every pass asks the editor monitor.
    hand_over(server->link("checkout", Json::array({id})));
    ASSERT_NE(wait_for_notepad(), nullptr) << "Notepad did not open the document. " << stray_dialog();
    ASSERT_TRUE(wait_for([&] { return !server->document(id)["lock"].is_null(); }, 30));
    Sleep(2000);
    EXPECT_LT(processor_share(process, 5), MAX_SHARE) << "idle with the document open in its editor";
    EXPECT_EQ(stray_dialog(), "");
}


// A document left in work across a restart (Notepad closed while Tessark was not running): the
// flyout marks it, the tray menu's Quit asks first, and the row's Check in... uploads the later
// change, brings the check-in dialog, and its comment reaches the server.
TEST_F(UserFlow, ADocumentLeftInWorkIsCheckedInFromTheFlyout) {
    const int version_before = server->document(id)["version"].get<int>();
    const fs::path local = leave_in_work_and_restart("finished after the restart\r\n");
    ASSERT_FALSE(local.empty());
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(fs::exists(local));

    // Quit with the document in work: the question, in the announcement's words; Cancel stays.
    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_RBUTTONUP, 0));
    HWND menu = ui::wait_for_window(ui::find_popup_menu, 20);
    ASSERT_NE(menu, nullptr);
    pick(menu, 5);  // About, Open data folder, Clean up..., Create diagnostic report..., Quit
    HWND question = ui::wait_for_window([&] { return ui::find_dialog(L"1 document is still checked out to you", pid); }, 20);
    ASSERT_NE(question, nullptr) << "no question before Quit. " << stray_dialog();
    EXPECT_NE(ui::dialog_text(question).find(L"Quit anyway?"), std::wstring::npos);
    ASSERT_TRUE(ui::press(question, IDCANCEL));
    Sleep(1000);
    EXPECT_TRUE(IsWindow(hwnd)) << "Cancel quit all the same";

    HWND list = open_flyout();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(remote_cell(list, 0, 0), unicode::widen(filename));
    EXPECT_EQ(remote_cell(list, 0, 1), L"Not open, still checked out");
    screenshot_point("flyout-resting");
    menu = open_row_menu(list);
    ASSERT_NE(menu, nullptr) << "no menu for the row";
    screenshot_point("flyout-resting-menu");
    pick(menu, 2);  // Check in...
    HWND dialog = ui::wait_for_window([&] { return ui::find_dialog(L"Checkin document", pid); }, 60);
    ASSERT_NE(dialog, nullptr) << "no check-in dialog. " << stray_dialog();
    EXPECT_FALSE(FindWindowW(L"NotificationFlyout", L"NotificationFlyout")) << "the flyout stayed open";
    ASSERT_TRUE(ui::type(dialog, 1000, L"Checked in after a restart"));
    ASSERT_TRUE(ui::press(dialog, IDOK));

    expect_checked_in(version_before, "Checked in after a restart", "finished after the restart\r\n", local);
}

// The same left-over document discarded from the flyout: after the confirmation the server
// keeps its last version and shows the document free, the copy lies in "Deleted Documents", and
// Quit from the tray menu no longer asks.
TEST_F(UserFlow, ADocumentLeftInWorkIsDiscardedFromTheFlyout) {
    const int version_before = server->document(id)["version"].get<int>();
    const std::string checked_in = server->content(id);
    const fs::path local = leave_in_work_and_restart("not wanted\r\n");
    ASSERT_FALSE(local.empty());
    ASSERT_NE(hwnd, nullptr);

    HWND list = open_flyout();
    ASSERT_NE(list, nullptr);
    HWND menu = open_row_menu(list);
    ASSERT_NE(menu, nullptr) << "no menu for the row";
    pick(menu, 3);  // Discard changes and release
    HWND question = ui::wait_for_window([&] { return ui::find_dialog(L"Discard changes and release?", pid); }, 30);
    ASSERT_NE(question, nullptr) << "no confirmation. " << stray_dialog();
    EXPECT_TRUE(server->requests(id, "unlock").empty()) << "released before the confirmation";
    ASSERT_TRUE(ui::press(question, IDOK));

    Json state;
    EXPECT_TRUE(wait_for([&] {
        state = server->document(id);
        return state["checked_out_by"].is_null() && state["lock"].is_null();
    })) << state.dump() << stray_dialog();
    EXPECT_EQ(state["version"].get<int>(), version_before);
    EXPECT_EQ(server->content(id), checked_in);
    EXPECT_TRUE(wait_for([&] { return !fs::exists(local); }, 30));
    const auto kept = find_file(app_data_dir() / "Deleted Documents", filename);
    ASSERT_TRUE(kept) << "no copy in \"Deleted Documents\"";
    std::ifstream in(*kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not wanted\r\n");
    EXPECT_EQ(stray_dialog(), "");

    // Nothing in work: Quit from the tray menu ends Tessark without a question.
    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_RBUTTONUP, 0));
    menu = ui::wait_for_window(ui::find_popup_menu, 20);
    ASSERT_NE(menu, nullptr);
    pick(menu, 5);
    EXPECT_EQ(tessark->wait(30), std::optional<int>(0)) << stray_dialog();
    hwnd = nullptr;
}


namespace trust {

// True when a process runs whose program file is named `name`.
bool process_runs(const std::wstring& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        found = CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
    CloseHandle(snapshot);
    return found;
}

std::string user_trusted_servers() {
    auto value = UserSettings(SETTINGS_KEY_PATH, /*read_only=*/true)->get("TrustedServers");
    return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value) : "";
}

}  // namespace trust

// A link of a server on no list: Tessark asks first, naming the server. "No" sends nothing;
// "Yes" opens the document and puts the server on the user's list. The viewed copy carries the
// Mark of the Web when the server's zone is Internet or Restricted.
TEST_F(UserFlow, ALinkOfAnUnknownServerAsksBeforeAnyRequest) {
    WritableSystemSettings()->set("TrustedServers", "https://dms.example.com");
    UserSettings()->remove("TrustedServers");
    const std::string origin = "http://127.0.0.1:" + server->url().substr(server->url().rfind(':') + 1);
    const std::string user = "e2e-trust-" + random_tag();

    hand_over(server->link("checkout", Json::array({id}), Json{{"user", user}}));
    HWND question = ui::wait_for_window([&] { return ui::find_dialog(L"Unknown server", pid); }, 60);
    ASSERT_NE(question, nullptr) << stray_dialog();
    EXPECT_EQ(unicode::narrow(ui::dialog_text(question)),
              origin + " wants to open a document with Tessark. Do you trust this server?");
    ASSERT_TRUE(ui::press(question, IDCANCEL));
    EXPECT_TRUE(wait_for([&] { return !ui::find_dialog(L"Unknown server", pid); }, 20));
    EXPECT_TRUE(wait_for([&] { return stray_dialog().empty(); }, 5)) << stray_dialog();
    EXPECT_TRUE(server->user_requests(user).empty()) << server->user_requests(user).dump();
    EXPECT_TRUE(server->document(id)["lock"].is_null());
    EXPECT_FALSE(find_file(app_data_dir() / "Documents", filename).has_value());
    EXPECT_EQ(trust::user_trusted_servers(), "");

    hand_over(server->link("view", Json::array({id}), Json{{"user", user}}));
    question = ui::wait_for_window([&] { return ui::find_dialog(L"Unknown server", pid); }, 60);
    ASSERT_NE(question, nullptr) << stray_dialog();
    ASSERT_TRUE(ui::press(question, IDOK));
    std::optional<fs::path> local;
    EXPECT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Read-only Documents", filename)).has_value(); }))
        << stray_dialog();
    EXPECT_NE(wait_for_notepad(), nullptr) << stray_dialog();
    EXPECT_EQ(trust::user_trusted_servers(), origin);
    ASSERT_TRUE(local);
    const DWORD zone = zone_of_url(server->url() + "/docs/" + id);
    const bool marked = fs::exists(fs::path(local->wstring() + L":Zone.Identifier"));
    EXPECT_EQ(marked, zone == URLZONE_INTERNET || zone == URLZONE_UNTRUSTED) << "zone " << zone;
    for (HWND pad : notepads(unicode::widen(filename))) PostMessageW(pad, WM_CLOSE, 0, 0);
    UserSettings()->remove("TrustedServers");
}

// A view link to a program or a shortcut starts nothing: Tessark names the type in an alert
// and keeps no copy.
TEST_F(UserFlow, AViewLinkToAProgramStartsNothing) {
    const std::vector<std::string> names{"Rechnung " + random_tag() + ".exe", "Verknuepfung " + random_tag() + ".lnk"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string program_id = server->create_document(test::Profiles::form(), "MZ", name);
        hand_over(server->link("view", Json::array({program_id})));
        HWND alert = ui::wait_for_window([&] { return ui::find_dialog(L"Document not opened", pid); }, 60);
        ASSERT_NE(alert, nullptr) << stray_dialog();
        const std::string type = name.substr(name.rfind('.'));
        EXPECT_NE(unicode::narrow(ui::dialog_text(alert)).find("is of the type \"" + type + "\""), std::string::npos)
            << unicode::narrow(ui::dialog_text(alert));
        EXPECT_FALSE(trust::process_runs(unicode::widen(name)));
        EXPECT_FALSE(find_file(app_data_dir() / "Read-only Documents", name).has_value());
        ASSERT_TRUE(ui::press(alert, IDOK));
        EXPECT_TRUE(wait_for([&] { return !ui::find_dialog(L"Document not opened", pid); }, 20));
        EXPECT_FALSE(trust::process_runs(unicode::widen(name)));
    }
}

}  // namespace
}  // namespace tessark::win32
