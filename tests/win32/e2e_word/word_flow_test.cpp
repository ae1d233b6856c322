// An edit link for a Word document end to end, with real processes: the development server runs,
// Tessark.exe runs, a browser starts a second Tessark.exe with a "tk:" link for a ".docx"; the
// document opens in Word, played by the stand-in editor copied as WINWORD.EXE and registered for
// ".docx". Like Word, the stand-in keeps its owner file ("~$...") beside the open document, holds
// the document open (others may read it), saves through the handle it holds, and runs on without
// a document after closing one. Besides the ordinary flow (open, save, close, check in), the
// cases play Word's faults: Word killed while its owner file stays, and the document closed in a
// Word that runs on with another document open.
//
// Every case starts from an empty data folder; every process it starts (Tessark.exe, the Words
// it starts in turn, a Word the case starts itself) runs in a job that the case ends.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flow/flow_support.h"
#include "support/child_process.h"
#include "tessark/base/settings.h"
#include "tessark/base/app_data.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/editors.h"
#include "win32/flyout_window.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/support/e2e_helpers.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;
using namespace test::e2e;

constexpr int IDC_COMMENT = 1000;  // the comment field of the check-in dialog

bool running(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

// A named event shared with the stand-in Word (auto-reset).
class Signal {
public:
    explicit Signal(const std::string& name) : handle_(CreateEventW(nullptr, FALSE, FALSE, unicode::widen(name).c_str())) {}
    ~Signal() {
        if (handle_) CloseHandle(handle_);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void set() { SetEvent(handle_); }
    bool wait(double seconds) { return WaitForSingleObject(handle_, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

class WordFlow : public ::testing::Test {
protected:
    WordFlow()
        : events("tk-e2e-word-" + random_tag()),
          opened(events + "-opened"),
          closed(events + "-closed"),
          saved(events + "-saved"),
          close(events + "-close"),
          save(events + "-save") {
        // Manual reset: every stand-in that is still running ends on it.
        exit_event = CreateEventW(nullptr, TRUE, FALSE, unicode::widen(events + "-exit").c_str());
    }
    ~WordFlow() override {
        if (exit_event) CloseHandle(exit_event);
    }

    void SetUp() override {
        if (!test::DevServer::available()) GTEST_SKIP() << "needs the development server (ctest fixture devserver)";
        ASSERT_EQ(find_tessark(), nullptr) << "another Tessark is running";
        ASSERT_EQ(FindWindowW(L"OpusApp", nullptr), nullptr) << "a Word window is open";
        programs = fs::temp_directory_path() / ("tk-e2e-word-" + random_tag());
        fs::create_directories(programs);
        word = programs / L"WINWORD.EXE";
        fs::copy_file(test::current_executable().parent_path() / "fake_editor.exe", word,
                      fs::copy_options::overwrite_existing);
        save_from = programs / "next save";
        // Wine's shell reads associations from the machine's classes only.
        set_machine_class_value(L"Software\\Classes\\.docx", L"Word.Document.12");
        set_machine_class_value(L"Software\\Classes\\Word.Document.12\\shell\\open\\command",
                        L"\"" + word.wstring() + L"\" \"%1\"");
        associated = true;
        // The association decides, not an editor setting for ".docx".
        RegDeleteTreeW(HKEY_CURRENT_USER, unicode::widen(editors::editor_settings_key(".docx")).c_str());
        word_options("");
        server = std::make_unique<test::DevServer>();
        // The development server is one the administrator trusts: the machine's TrustedServers.
        WritableSystemSettings()->set("TrustedServers", server->trusted_servers());
        clean_data_folder();
        set_debug_log(true);
        job = CreateJobObjectW(nullptr, nullptr);
        ASSERT_NE(job, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
    void TearDown() override {
        if (!HasFailure()) {
            // The way a user ends: Word first, then Quit in the tray menu.
            SetEvent(exit_event);
            if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
            if (tessark) {
                EXPECT_EQ(tessark->wait(30), std::optional<int>(0));
            }
        }
        if (job) {
            TerminateJobObject(job, 255);
            CloseHandle(job);
            job = nullptr;
        }
        tessark.reset();
        others.clear();
        ui::pump_until([&] { return FindWindowW(L"OpusApp", nullptr) == nullptr && !find_tessark(); }, 10);
        if (server) expect_clean_debug_log(server->issued_secrets());
        set_debug_log(false);
        if (associated) {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.docx");
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Word.Document.12");
        }
        std::error_code ec;
        if (!programs.empty()) fs::remove_all(programs, ec);
    }

    // What every Word started from now on does beside behaving as Word (Tessark passes its
    // environment on to the editors it starts).
    void word_options(const std::string& extra) {
        std::string options = "class=OpusApp;title=%f - Word;share=read;life_ms=600000;events=" + events +
                              ";save_from=" + unicode::path_to_utf8(save_from) + (extra.empty() ? "" : ";" + extra);
        SetEnvironmentVariableW(L"TK_FAKE_EDITOR", unicode::widen(options).c_str());
    }

    // Starts a program inside the case's job.
    std::unique_ptr<ui::Program> start(const std::wstring& executable, const std::vector<std::string>& args) {
        auto program = std::make_unique<ui::Program>(executable, args);
        if (program->handle()) {
            EXPECT_TRUE(AssignProcessToJobObject(job, program->handle())) << GetLastError();
        }
        return program;
    }
    void start_tessark() {
        tessark = start(test::tessark_executable().wstring(), {});
        hwnd = ui::wait_for_window(find_tessark, 30);
        ASSERT_NE(hwnd, nullptr);
        GetWindowThreadProcessId(hwnd, &pid);
    }
    void hand_over(const std::string& link) {
        auto browser_start = start(test::tessark_executable().wstring(), {link});
        EXPECT_EQ(browser_start->wait(60), std::optional<int>(0));
    }
    std::string stray_dialog() {
        HWND box = ui::find_any_dialog(pid);
        if (!box) return "";
        wchar_t title[256] = {};
        GetWindowTextW(box, title, 256);
        return unicode::narrow(title) + ": " + unicode::narrow(ui::dialog_text(box));
    }
    bool wait_for(const std::function<bool()>& done, double seconds = 60) { return ui::pump_until(done, seconds); }
    // Tessark's window answers again once an editor's launch is over: the launch holds the
    // window's thread until it has seen the editor and its owner file (or given up).
    bool launch_over() {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 120000, &result) != 0;
    }

    // The process of the Word window that shows the document (its title names it).
    DWORD word_with(const std::string& name) {
        DWORD found = 0;
        wait_for(
            [&] {
                for (HWND w = FindWindowW(L"OpusApp", nullptr); w; w = FindWindowExW(nullptr, w, L"OpusApp", nullptr)) {
                    wchar_t title[512] = {};
                    GetWindowTextW(w, title, 512);
                    if (std::wstring(title).find(unicode::widen(name)) != std::wstring::npos) {
                        GetWindowThreadProcessId(w, &found);
                        return true;
                    }
                }
                return false;
            },
            30);
        return found;
    }

    // A ".docx" on the server, opened through an edit link: its local copy, once Word shows
    // it with its owner file (named by `owner`) beside it.
    fs::path open_for_editing(const std::string& name, const std::wstring& owner) {
        filename = name;
        id = server->create_document(test::Profiles::json_tus(), "first version", filename);
        hand_over(server->link("checkout", Json::array({id})));
        std::optional<fs::path> local;
        EXPECT_TRUE(wait_for([&] { return (local = find_file(app_data_dir() / "Documents", filename)).has_value(); }))
            << stray_dialog();
        if (!local) return {};
        owner_file = local->parent_path() / owner;
        EXPECT_TRUE(opened.wait(60)) << "Word did not open the document. " << stray_dialog();
        EXPECT_TRUE(wait_for([&] { return fs::exists(owner_file); }, 30)) << "no owner file " << owner_file.string();
        EXPECT_TRUE(launch_over());
        EXPECT_EQ(stray_dialog(), "") << "the launch failed";
        Json state = server->document(id);
        EXPECT_FALSE(state["checked_out_by"].is_null());
        EXPECT_FALSE(state["lock"].is_null());
        return *local;
    }
    // A save in Word; true once Word has written it.
    bool save_in_word(const std::string& content) {
        std::ofstream(save_from, std::ios::binary | std::ios::trunc) << content;
        Sleep(1100);  // a new modification time, whatever the file system's resolution
        save.set();
        return saved.wait(30);
    }
    bool server_has(const std::string& content) {
        return wait_for([&] { return server->content(id) == content; }, 60);
    }
    HWND wait_for_checkin() {
        return ui::wait_for_window([&] { return ui::find_dialog(L"Checkin document", pid); }, 60);
    }
    // Answers the check-in question with Yes and a comment; expects the document checked in
    // with the content and the local copy gone.
    void check_in(const std::wstring& comment, const std::string& content, const fs::path& local) {
        const int version_before = server->document(id)["version"].get<int>();
        HWND dialog = wait_for_checkin();
        ASSERT_NE(dialog, nullptr) << "no check-in question. " << stray_dialog();
        ASSERT_TRUE(ui::type(dialog, IDC_COMMENT, comment));
        ASSERT_TRUE(ui::press(dialog, IDOK));
        Json state;
        EXPECT_TRUE(wait_for([&] {
            state = server->document(id);
            return state["version"].get<int>() > version_before;
        })) << state.dump();
        EXPECT_EQ(state["versions"].back()["comment"], unicode::narrow(comment));
        EXPECT_TRUE(state["lock"].is_null());
        EXPECT_TRUE(state["checked_out_by"].is_null());
        EXPECT_EQ(server->content(id), content);
        EXPECT_TRUE(wait_for([&] { return !fs::exists(local); }, 30)) << "the local copy is still there";
    }

    std::string events;
    Signal opened, closed, saved, close, save;
    HANDLE exit_event = nullptr;
    fs::path programs, word, save_from, owner_file;
    bool associated = false;
    std::unique_ptr<test::DevServer> server;
    std::string filename, id;
    HANDLE job = nullptr;
    std::unique_ptr<ui::Program> tessark;
    std::vector<std::unique_ptr<ui::Program>> others;
    HWND hwnd = nullptr;
    DWORD pid = 0;
};

// Open, save, close, check in. A stem longer than 7 characters loses its first two in the
// owner file's name.
TEST_F(WordFlow, EditSaveCloseAndCheckIn) {
    start_tessark();
    const fs::path local = open_for_editing("Quarterly.docx", L"~$arterly.docx");
    ASSERT_FALSE(local.empty());
    const DWORD word_pid = word_with("Quarterly.docx");
    ASSERT_NE(word_pid, 0u);

    ASSERT_TRUE(save_in_word("second version"));
    EXPECT_TRUE(server_has("second version")) << "the save did not reach the server. " << stray_dialog();
    EXPECT_EQ(stray_dialog(), "") << "a save in the editor shows nothing";

    // Closing the document: the owner file goes, Word runs on without a document.
    close.set();
    ASSERT_TRUE(closed.wait(30));
    EXPECT_FALSE(fs::exists(owner_file));
    check_in(L"Figures of the third quarter", "second version", local);
    EXPECT_TRUE(running(word_pid)) << "Word ends with its last document only when the user quits it";
    EXPECT_EQ(stray_dialog(), "");
}

// Word is killed after a save, its owner file stays. The owner file alone says whether the
// document is open, so the document stays in work: the last save reaches the server, no
// check-in question comes, the lock stays. Opening the document again (double click in the
// flyout) removes the left-over owner file while no Word runs, starts Word, and closing it
// brings the check-in question with nothing lost. A stem of exactly 7 characters loses its first.
TEST_F(WordFlow, WordKilledAfterASaveKeepsTheDocumentInWorkUntilItIsClosedAgain) {
    start_tessark();
    const fs::path local = open_for_editing("Minutes.docx", L"~$inutes.docx");
    ASSERT_FALSE(local.empty());
    const DWORD word_pid = word_with("Minutes.docx");
    ASSERT_NE(word_pid, 0u);
    ASSERT_TRUE(save_in_word("second version"));
    EXPECT_TRUE(server_has("second version")) << stray_dialog();

    // The last save, then Word dies before it can do anything else.
    ASSERT_TRUE(save_in_word("third version"));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, word_pid);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_TRUE(fs::exists(owner_file)) << "a killed Word leaves its owner file";

    EXPECT_TRUE(server_has("third version")) << "the last save was lost. " << stray_dialog();
    EXPECT_FALSE(wait_for([&] { return ui::find_dialog(L"Checkin document", pid) != nullptr; }, 5))
        << "asked for the check-in while the owner file is there";
    Json state = server->document(id);
    EXPECT_FALSE(state["lock"].is_null());
    EXPECT_FALSE(state["checked_out_by"].is_null());
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "third version") << "the local copy lost the save";
    in.close();

    // The user opens it again from the flyout.
    PostMessageW(hwnd, WMAPP_NOTIFYCALLBACK, 0, MAKELPARAM(WM_LBUTTONUP, 0));
    HWND flyout = ui::wait_for_window([] { return FindWindowW(L"NotificationFlyout", L"NotificationFlyout"); }, 20);
    ASSERT_NE(flyout, nullptr);
    HWND list = ui::wait_for_window([&] { return GetDlgItem(flyout, IDC_LISTBOX); }, 10);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(wait_for([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1; }, 10));
    RECT header{};
    if (HWND header_control = FindWindowExW(list, nullptr, WC_HEADERW, nullptr)) GetClientRect(header_control, &header);
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(30, header.bottom + 6));
    ASSERT_TRUE(opened.wait(60)) << "the double click opened no Word. " << stray_dialog();
    PostMessageW(hwnd, WMAPP_HIDEFLYOUT, 0, 0);
    const DWORD second_word = word_with("Minutes.docx");
    ASSERT_NE(second_word, 0u);
    EXPECT_NE(second_word, word_pid);
    EXPECT_TRUE(fs::exists(owner_file)) << "the new Word's owner file";
    ASSERT_TRUE(launch_over());
    EXPECT_EQ(stray_dialog(), "") << "the launch failed";

    close.set();
    ASSERT_TRUE(closed.wait(30));
    check_in(L"After the crash", "third version", local);
    EXPECT_EQ(stray_dialog(), "");
}

// Word saves by renaming (a new file, the document renamed away, the new file renamed in, the
// old one deleted), and a save may come while Tessark uploads the document: here a background
// upload runs against a server that reads slowly. Every save goes through, none is refused for a
// file Tessark holds, and the last version reaches the server.
TEST_F(WordFlow, SavesTheWordWayGoThroughWhileAnUploadRuns) {
    const fs::path report = programs / "save report";
    word_options("save_way=word;save_report=" + unicode::path_to_utf8(report));
    start_tessark();
    const fs::path local = open_for_editing("Saving.docx", L"~$Saving.docx");
    ASSERT_FALSE(local.empty());
    // The next PATCH takes about eight seconds: the server reads 128 KiB a second.
    server->fault(id, Json{{"operation", "tus_patch"}, {"read_bytes_per_second", 128 * 1024}});
    auto version = [](char letter) { return std::string(1024 * 1024, letter); };

    ASSERT_TRUE(save_in_word(version('a')));
    ASSERT_TRUE(wait_for([&] { return !server->requests(id, "tus_create").empty(); }, 30))
        << "no background upload started. " << stray_dialog();
    for (char letter : {'b', 'c', 'd'}) ASSERT_TRUE(save_in_word(version(letter)));
    EXPECT_TRUE(server->requests(id, "tus_patch").size() <= 1u) << "the saves came after the slow upload";

    std::ifstream lines(report);
    std::vector<std::string> outcomes;
    for (std::string line; std::getline(lines, line);) outcomes.push_back(line);
    EXPECT_EQ(outcomes, std::vector<std::string>(4, "saved"));
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), version('d')) << "the local copy lost a save";
    in.close();

    close.set();
    ASSERT_TRUE(closed.wait(30));
    check_in(L"Saved while uploading", version('d'), local);
    EXPECT_EQ(stray_dialog(), "");
}

// Word already runs with another document open; the Word Tessark starts hands the document to
// it and ends (Tessark watches the running Word instead). Closing the document there is the end
// of the editing though that Word runs on with its other document. A stem under 7 characters
// keeps its whole name in the owner file's.
TEST_F(WordFlow, DocumentClosedInAWordThatRunsOnWithAnotherDocument) {
    const fs::path other = programs / "Letter.docx";
    std::ofstream(other, std::ios::binary) << "another document";
    others.push_back(start(word.wstring(), {"--options", "mode=serve", unicode::path_to_utf8(other)}));
    ASSERT_TRUE(opened.wait(30)) << "the running Word did not open its document";
    const fs::path other_owner = programs / L"~$Letter.docx";
    ASSERT_TRUE(fs::exists(other_owner));
    const DWORD running_word = others.back()->pid();

    // Every Word started from now on hands its document to the running one.
    word_options("mode=handoff;delay_ms=1500;server_class=OpusApp");
    start_tessark();
    const fs::path local = open_for_editing("Report.docx", L"~$Report.docx");
    ASSERT_FALSE(local.empty());
    ASSERT_TRUE(save_in_word("second version"));
    EXPECT_TRUE(server_has("second version")) << stray_dialog();

    close.set();
    ASSERT_TRUE(closed.wait(30));
    EXPECT_FALSE(fs::exists(owner_file));
    check_in(L"Closed, Word still open", "second version", local);
    EXPECT_TRUE(running(running_word)) << "the running Word ended";
    EXPECT_TRUE(fs::exists(other_owner)) << "the other document is still open";
    EXPECT_EQ(stray_dialog(), "");
}

}  // namespace
}  // namespace tessark::win32
