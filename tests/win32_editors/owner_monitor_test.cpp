// The owner-file monitors (Word, Excel, PowerPoint, Visio, MindManager) against real processes:
// copies of the stand-in editor under the applications' executable names open the document,
// keep the owner file beside it the way the application does, and close the document, exit or
// get killed when the test says so. Launch pauses go through a recording sleeper which, where
// the editor needs a moment, waits (bounded) for the editor's own signal.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/editors/editors.h"
#include "win32/editors/mindmanager.h"
#include "win32/editors/owner.h"
#include "win32/editors/soffice.h"
#include "win32/editors/visio.h"
#include "win32/editors/word.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::LaunchResult;
using tessark::test::editors::EditorScene;
using tessark::test::editors::LogCapture;
using tessark::test::editors::RecordingSleeper;
using tessark::test::editors::SettingsAdapter;

std::vector<double> capped_pauses(int attempts) {
    std::vector<double> pauses;
    double pause = 0.5;
    for (int n = 1; n < attempts; ++n, pause = std::min(pause * 1.5, 10.0)) pauses.push_back(pause);
    return pauses;
}

// Used both in failure messages and to build the log lines the monitors write.
std::string utf8(const fs::path& path) { return tessark::unicode::path_to_utf8(path); }

// Polls up to 5 s (100 × 50 ms) for a top-level window of the class.
bool wait_for_window(const wchar_t* classname) {
    for (int i = 0; i < 100; ++i) {
        if (FindWindowW(classname, nullptr) != nullptr) return true;
        Sleep(50);
    }
    return false;
}

// Ends the process from outside with exit code 9, so it gets no chance to remove its owner file. A
// failed ASSERT here leaves only this helper, not the calling test.
void kill(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    CloseHandle(process);
    ASSERT_TRUE(EditorScene::wait_for_exit(pid, 10));
}

// The Word cases show the stem counted in characters: six or fewer are kept whole, seven lose the
// first, and nine or eleven lose the first two. Excel and PowerPoint only prefix "~$"; Visio,
// MindManager and LibreOffice each decorate the name their own way.
TEST(OwnerFileName, EachApplicationsRule) {
    fs::path folder = L"C:\\Docs";
    struct Case {
        fs::path got;
        const wchar_t* want;
    };
    std::vector<Case> cases{
        {ed::word::owner_file_name(folder / L"Report.docx"), L"~$Report.docx"},
        {ed::word::owner_file_name(folder / L"Minutes.docx"), L"~$inutes.docx"},
        {ed::word::owner_file_name(folder / L"Quarterly.docx"), L"~$arterly.docx"},
        // Characters are counted: six characters in seven UTF-8 bytes keep the whole name;
        // seven characters in eight UTF-16 units lose only the first.
        {ed::word::owner_file_name(folder / L"\u00dcbersi.docx"), L"~$\u00dcbersi.docx"},
        {ed::word::owner_file_name(folder / L"Notiz\U0001F600x.docx"), L"~$otiz\U0001F600x.docx"},
        {ed::word::owner_file_name(folder / L"Budget.2024.docx"), L"~$dget.2024.docx"},
        {ed::word::owner_file_name(folder / L"Notes"), L"~$Notes"},
        {ed::owner::tilde_dollar_name(folder / L"Budget.xlsx"), L"~$Budget.xlsx"},
        {ed::owner::tilde_dollar_name(folder / L"Slides.pptx"), L"~$Slides.pptx"},
        {ed::visio::owner_file_name(folder / L"Plan.vsdx"), L"~$$Plan.~vsdx"},
        {ed::mindmanager::owner_file_name(folder / L"Map.mmap"), L"~$Map.mmap.~$lock"},
        {ed::soffice::lock_file_name(folder / L"Notes.odt"), L".~lock.Notes.odt#"},
    };
    // Every owner file must sit in the document's own folder and match the expected name exactly.
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.parent_path(), folder) << utf8(c.got);
        EXPECT_EQ(c.got.filename().wstring(), std::wstring(c.want)) << utf8(c.got);
    }
    // A path with no readable executable still yields a major version, 22.
    EXPECT_EQ(ed::mindmanager::major_version("C:\\no\\such\\MindManager.exe"), "22");
}

// With 12 attempts the eleven pauses sum to about 54.6 s. With 20, the eight growing ones (about
// 24.6 s) plus eleven capped at 10 s give about 134.6 s.
TEST(OwnerFilePauses, CappedAtTenSeconds) {
    auto twelve = capped_pauses(12);
    EXPECT_NEAR(std::accumulate(twelve.begin(), twelve.end(), 0.0), 54.6, 0.05);
    auto twenty = capped_pauses(20);
    EXPECT_NEAR(std::accumulate(twenty.begin(), twenty.end(), 0.0), 134.6, 0.05);
}

struct Application {
    const char* key;         // row of the editors table = executable name
    const char* document;    // document name
    const wchar_t* owner;    // its owner file name
    const char* window;      // the main window's class
    const char* class_name;  // the monitor class
    // Attempts the monitor makes before it times out; the recorded pauses number one fewer.
    int attempts;
};

// Excel is the only row with 20 attempts; the others make 12.
const Application APPLICATIONS[] = {
    {"WINWORD.EXE", "Quarterly.docx", L"~$arterly.docx", "OpusApp", "word.OwnerFileEditorProcess", 12},
    {"EXCEL.EXE", "Budget.xlsx", L"~$Budget.xlsx", "XLMAIN", "excel.OwnerFileEditorProcess", 20},
    {"POWERPNT.EXE", "Slides.pptx", L"~$Slides.pptx", "PPTFrameClass", "powerpoint.OwnerFileEditorProcess", 12},
    {"VISIO.EXE", "Plan.vsdx", L"~$$Plan.~vsdx", "VISIOA", "visio.OwnerFileEditorProcess", 12},
    // The stand-in has no version resource: the class falls back to version 22.
    {"MindManager.exe", "Map.mmap", L"~$Map.mmap.~$lock", "MindManager22WndClass", "mindmanager.OwnerFileEditorProcess",
     12},
};

class OwnerFileMonitor : public ::testing::TestWithParam<Application> {
public:
    OwnerFileMonitor() : adapter(scene.folder() / "adapter") {
        services.sleeper = &sleeper;
        // Same one-time wait for the opened signal as in the OneNote fixture, so launch pauses
        // last only until the document is open.
        sleeper.on_pause = [this] {
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
        program = scene.editor_copy(GetParam().key);
        doc_path = scene.document(GetParam().document);
        doc = tessark::test::editors::make_document(doc_path);
        owner_file = scene.folder() / GetParam().owner;
        scene.editor_options(std::string("class=") + GetParam().window);
    }

    // The monitor of the application's row of the editors table.
    std::unique_ptr<ed::owner::OwnerFileEditorProcess> monitor() {
        // The table's factory may build a monitor of another kind. In that case the cast fails,
        // nullptr is returned and `made` still deletes the object.
        auto made = ed::EDITORS().at(GetParam().key)(*doc, adapter, program, services);
        auto* owner = dynamic_cast<ed::owner::OwnerFileEditorProcess*>(made.get());
        if (owner == nullptr) return nullptr;
        // Released only after the cast succeeded, so exactly one unique_ptr owns the monitor.
        made.release();
        return std::unique_ptr<ed::owner::OwnerFileEditorProcess>(owner);
    }

    // Launches and expects the document seen open, its owner file there.
    std::unique_ptr<ed::owner::OwnerFileEditorProcess> launched(LogCapture& logs) {
        auto editor = monitor();
        if (!editor) {
            ADD_FAILURE() << "not an owner-file monitor";
            return nullptr;
        }
        LaunchResult result = editor->launch();
        EXPECT_EQ(result.status, "ok") << logs.text();
        EXPECT_EQ(result.details, std::nullopt);
        EXPECT_TRUE(editor->process_found && editor->owner_file_created);
        EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#launch() -> [ok]"));
        EXPECT_TRUE(fs::exists(owner_file));
        return editor;
    }

    EditorScene scene;
    SettingsAdapter adapter;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    bool seen_open = false;
    fs::path program, doc_path, owner_file;
    std::unique_ptr<tessark::Document> doc;
};

// The constructor alone must derive the owner file, attempts and window class from the row, and
// log the owner file path.
TEST_P(OwnerFileMonitor, TableRowNamesTheOwnerFile) {
    LogCapture logs;
    auto editor = monitor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->class_name(), GetParam().class_name);
    EXPECT_EQ(editor->owner_file_name, owner_file);
    EXPECT_EQ(editor->attempts(), GetParam().attempts);
    EXPECT_EQ(editor->window_classname(), std::optional<std::wstring>(tessark::unicode::widen(GetParam().window)));
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#__init__() owner_file=" + utf8(owner_file)));
}

TEST_P(OwnerFileMonitor, SeenOpenThenClosedWhenTheOwnerFileGoes) {
    LogCapture logs;
    auto editor = launched(logs);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(logs.warnings().empty()) << "the window was found: " << logs.text();
    EXPECT_TRUE(editor->is_open());
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(fs::exists(owner_file));
    EXPECT_FALSE(editor->is_open());
    EXPECT_TRUE(editor->is_alive()) << "the application runs on without the document";
}

// After a normal exit both checks are false, and is_alive logs the missing pid and that no process
// of the application was found.
TEST_P(OwnerFileMonitor, ClosedWhenTheApplicationExits) {
    LogCapture logs;
    auto editor = launched(logs);
    ASSERT_TRUE(editor && editor->pid);
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
    EXPECT_FALSE(editor->is_open());
    EXPECT_FALSE(editor->is_alive());
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#is_alive() Process " + std::to_string(*editor->pid) +
                              " not running."));
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#is_alive() -> No running process found."));
}

// A killed process leaves its owner file behind, and is_open keeps following the file until it is
// removed by hand.
TEST_P(OwnerFileMonitor, KilledApplicationLeavesTheDocumentOpenWhileItsOwnerFileStays) {
    LogCapture logs;
    auto editor = launched(logs);
    ASSERT_TRUE(editor && editor->pid);
    kill(static_cast<DWORD>(*editor->pid));
    EXPECT_FALSE(editor->is_alive());
    EXPECT_TRUE(fs::exists(owner_file));
    EXPECT_TRUE(editor->is_open()) << "the owner file alone decides";
    fs::remove(owner_file);
    EXPECT_FALSE(editor->is_open());
}

// Pauses do not wait here, so the recorded pauses must match the capped series for the row's
// attempt count exactly. The process was found but no owner file ever appeared.
TEST_P(OwnerFileMonitor, DocumentNeverOpenedTimesOut) {
    LogCapture logs;
    scene.editor_options("mode=never");
    sleeper.on_pause = nullptr;
    auto editor = monitor();
    ASSERT_TRUE(editor);
    LaunchResult result = editor->launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::optional<std::string>("document_open_timeout"));
    EXPECT_EQ(sleeper.pauses, capped_pauses(GetParam().attempts));
    EXPECT_TRUE(editor->process_found);
    EXPECT_FALSE(editor->owner_file_created);
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#launch() -> [error, doc_in_open_files=False]"));
}

INSTANTIATE_TEST_SUITE_P(Applications, OwnerFileMonitor, ::testing::ValuesIn(APPLICATIONS),
                         [](const auto& info) {
                             std::string name = info.param.key;
                             return name.substr(0, name.find('.'));
                         });

// Word's start-up cases: old owner files, hand-over to a running instance, early exits.
class WordLaunch : public ::testing::Test {
public:
    // Word built directly rather than through the editors table. "Report" has six characters, so
    // its owner file keeps the whole name. Tests set the pause hook themselves where the launch
    // needs to wait.
    WordLaunch()
        : adapter(scene.folder() / "adapter"),
          program(scene.editor_copy("WINWORD.EXE")),
          doc_path(scene.document("Report.docx")),
          owner_file(scene.folder() / L"~$Report.docx") {
        doc = tessark::test::editors::make_document(doc_path);
        services.sleeper = &sleeper;
        scene.editor_options("class=OpusApp");
    }

    std::unique_ptr<ed::owner::OwnerFileEditorProcess> monitor() {
        return std::make_unique<ed::word::OwnerFileEditorProcess>(*doc, adapter, program, services);
    }

    // Leaves an owner file behind as if from an earlier Word session, before any Word of this test
    // has run.
    void stale_owner_file() { std::ofstream(owner_file) << "crashed"; }

    EditorScene scene;
    SettingsAdapter adapter;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    fs::path program, doc_path, owner_file;
    std::unique_ptr<tessark::Document> doc;
};

// With no Word running, the old owner file is deleted before the start. The launch can then only
// succeed through a new file; this Word never makes one, so it times out.
TEST_F(WordLaunch, OldOwnerFileWithoutWordRunningIsRemovedFirst) {
    LogCapture logs;
    stale_owner_file();
    scene.editor_options("class=OpusApp;mode=never");  // this Word never opens the document
    sleeper.on_pause = nullptr;
    auto editor = monitor();
    EXPECT_EQ(editor->launch().details, std::optional<std::string>("document_open_timeout"))
        << "an old owner file must not pass for the new one";
    EXPECT_TRUE(logs.contains("Removed old owner file " + utf8(owner_file) + "."));
    EXPECT_FALSE(fs::exists(owner_file));
}

// A Word already running may own the file, so it is left in place. Since Word is seen and the file
// exists, the first attempt succeeds without a pause.
TEST_F(WordLaunch, OldOwnerFileIsLeftWhileWordRunsAndTheLaunchCompletesOnceWordIsSeen) {
    LogCapture logs;
    stale_owner_file();
    DWORD running = scene.start(program, "mode=never;class=OpusApp");
    ASSERT_TRUE(wait_for_window(L"OpusApp"));
    scene.editor_options("class=OpusApp;mode=never");
    auto editor = monitor();
    LaunchResult result = editor->launch();
    EXPECT_EQ(result.status, "ok") << logs.text();
    EXPECT_TRUE(fs::exists(owner_file));
    EXPECT_TRUE(sleeper.pauses.empty()) << "complete at the first attempt";
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#is_alive() -> Found process " + std::to_string(running) + "."));
    EXPECT_FALSE(logs.contains("Removed old owner file " + utf8(owner_file) + "."));
}

// The file is opened without delete sharing and stays held until launch returns, so the removal
// fails, is logged, and the existing file then counts as created.
TEST_F(WordLaunch, OldOwnerFileThatCannotBeRemovedIsLoggedAndTheLaunchGoesOn) {
    LogCapture logs;
    stale_owner_file();
    // Held without delete sharing by this test: the removal fails.
    HANDLE held = CreateFileW(owner_file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    scene.editor_options("class=OpusApp;mode=never");
    auto editor = monitor();
    LaunchResult result = editor->launch();
    CloseHandle(held);
    EXPECT_TRUE(logs.contains("Could not remove old owner file."));
    EXPECT_EQ(result.status, "ok") << "the old file cannot be told from a new one";
}

// The started process opens its own window class and, after 1 s, passes the document to the
// serving instance with class OpusApp. The pause hook waits for the document to open and for the
// started process to end. The monitor must then take over the server's pid.
TEST_F(WordLaunch, HandedToTheRunningInstanceWhichIsAdopted) {
    LogCapture logs;
    DWORD server = scene.start(program, "mode=serve;class=OpusApp");
    scene.editor_options("class=TkHandoff;mode=handoff;server_class=OpusApp;delay_ms=1000");
    auto editor = monitor();
    sleeper.on_pause = [&] {
        // The running instance opens the document and the started process has gone.
        if (scene.opened.wait(10) && editor->pid) EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10);
    };
    LaunchResult result = editor->launch();
    EXPECT_EQ(result.status, "ok") << logs.text();
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#is_alive() -> Found process " + std::to_string(server) + "."))
        << logs.text();
    EXPECT_EQ(editor->pid, std::optional<long>(server));
    EXPECT_TRUE(editor->is_alive());
    EXPECT_TRUE(editor->is_open());
}

// With two serving instances, the order in which is_alive lists them is not fixed, so both orders
// are accepted. Finding several keeps the pid the monitor started rather than adopting one.
TEST_F(WordLaunch, TwoRunningInstancesStillCountAsAlive) {
    LogCapture logs;
    DWORD first = scene.start(program, "mode=serve;class=OpusApp");
    DWORD second = scene.start(program, "mode=serve;class=OpusApp");
    scene.editor_options("class=TkHandoff;mode=handoff;server_class=OpusApp;delay_ms=1000");
    auto editor = monitor();
    std::optional<long> started;
    sleeper.on_pause = [&] {
        started = editor->pid;
        if (scene.opened.wait(10) && editor->pid) EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10);
    };
    LaunchResult result = editor->launch();
    EXPECT_EQ(result.status, "ok") << logs.text();
    std::string both = ed::pid::pid_list({std::min(first, second), std::max(first, second)});
    std::string both_reversed = ed::pid::pid_list({std::max(first, second), std::min(first, second)});
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#is_alive() -> Found multiple processes " + both + ".") ||
                logs.contains("OwnerFileEditorProcess#is_alive() -> Found multiple processes " + both_reversed + "."))
        << logs.text();
    EXPECT_EQ(editor->pid, started) << "the watched process stays unchanged";
    EXPECT_TRUE(editor->is_alive());
}

// The hook makes Word exit during the first pause. A Word that was found and then vanished ends
// the launch as an error without details after that single pause, not as a timeout.
TEST_F(WordLaunch, WordExitingAfterItWasSeenIsAnErrorNotATimeout) {
    LogCapture logs;
    scene.editor_options("class=OpusApp;mode=never");
    auto editor = monitor();
    sleeper.on_pause = [&] {
        scene.exit.set();
        if (editor->pid) EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10);
    };
    LaunchResult result = editor->launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    EXPECT_EQ(sleeper.pauses.size(), 1u);
    EXPECT_TRUE(editor->process_found);
}

// The started process has ended before it is first looked at.
class GoneBeforeWatched : public ed::word::OwnerFileEditorProcess {
public:
    using ed::word::OwnerFileEditorProcess::OwnerFileEditorProcess;
    // Waits for the started process to end right after the base class starts it, so the monitor's
    // first look meets a pid that no longer exists.
    void open_document() override {
        OwnerFileEditorProcess::open_document();
        if (pid) EditorScene::wait_for_exit(static_cast<DWORD>(*pid), 10);
    }
};

TEST_F(WordLaunch, StartedProcessGoneAtOnceIsNoSuchProcess) {
    LogCapture logs;
    scene.editor_options("mode=launcher;children=0;launcher_exit=1");
    GoneBeforeWatched editor(*doc, adapter, program, services);
    LaunchResult result = editor.launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    ASSERT_TRUE(editor.pid);
    EXPECT_TRUE(logs.contains("OwnerFileEditorProcess#launch() -> [error, NoSuchProcess, pid=" +
                              std::to_string(*editor.pid) + "]"));
}

// With no executable given, the launch reports missing_editor and starts no process.
TEST_F(WordLaunch, NoExecutableIsMissingEditor) {
    auto path = scene.document("notes.tk-no-such-type");
    auto other = tessark::test::editors::make_document(path);
    ed::word::OwnerFileEditorProcess editor(*other, adapter, std::nullopt, services);
    LaunchResult result = editor.launch();
    EXPECT_EQ(result.details, std::optional<std::string>("missing_editor"));
    EXPECT_TRUE(scene.running_editors().empty());
}

}  // namespace
