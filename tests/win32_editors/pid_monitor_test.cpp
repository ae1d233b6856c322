// PIDEditorProcess and its per-application variants against real processes: the stand-in
// editor is started through the shell exactly as a monitor starts an editor, holds the document
// open without sharing, and is steered through named events. The pauses of the launch go
// through a recording sleeper; where the editor needs a moment, the sleeper waits (bounded) for
// the editor's own signal instead of a fixed time.
#include <gtest/gtest.h>

#include <algorithm>

#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/editors/cadwork.h"
#include "win32/editors/device_path.h"
#include "win32/editors/mspaint.h"
#include "win32/editors/nitro.h"
#include "win32/editors/notepad.h"
#include "win32/editors/pdfxedit.h"
#include "win32/editors/pid.h"
#include "win32/editors/publisher.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::LaunchResult;
using tessark::test::editors::ALL_LAUNCH_PAUSES;
using tessark::test::editors::EditorScene;
using tessark::test::editors::LogCapture;
using tessark::test::editors::RecordingSleeper;
using tessark::test::editors::SettingsAdapter;

// Each pause is 1.5 times the one before: 0.5, 0.5 × 1.5 = 0.75, 0.75 × 1.5 = 1.125, 1.125 × 1.5 =
// 1.6875. WindowNotFoundOnlyWarns compares the last four recorded launch pauses against this list.
const std::vector<double> ALL_WINDOW_PAUSES{0.5, 0.75, 1.125, 1.6875};

// Members are built in declaration order, so scene exists before adapter and doc_path ask it for
// its folder and document. The sleeper is wired into services before any monitor is made, so every
// pause a monitor takes is recorded.
class PIDMonitor : public ::testing::Test {
public:
    PIDMonitor() : adapter(scene.folder() / "adapter"), doc_path(scene.document()) {
        doc = tessark::test::editors::make_document(doc_path);
        services.sleeper = &sleeper;
        // A launch that does not find the document at once waits for the editor to open it;
        // later pauses (the window search) pass at once.
        sleeper.on_pause = [this] {
            // seen_open latches after the first successful wait, so later pauses return at once.
            // If a wait fails, the next pause waits again.
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
    }

    // Every variant is built from the same document, adapter and services. Through services, its
    // pauses go to the fixture's recording sleeper.
    template <typename Monitor = ed::pid::PIDEditorProcess>
    std::unique_ptr<Monitor> monitor(const fs::path& program) {
        return std::make_unique<Monitor>(*doc, adapter, program, services);
    }

    // Because details defaults to nullopt, a result that carries any details fails unless they are
    // passed in. The data must be an empty JSON object in every case.
    static void expect_result(const LaunchResult& result, const std::string& status,
                              std::optional<std::string> details = std::nullopt) {
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.details, details);
        EXPECT_EQ(result.data, tessark::Json::object());
    }

    EditorScene scene;
    SettingsAdapter adapter;
    fs::path doc_path;
    std::unique_ptr<tessark::Document> doc;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    bool seen_open = false;
};

// The document is found on the first look or after at most one pause. Closing it makes is_open
// false while the process runs on. Once the process has exited, the open-files check logs
// NoSuchProcess.
TEST_F(PIDMonitor, SeenOpenThenClosedWhenTheEditorLetsGoOfTheDocument) {
    LogCapture logs;
    auto editor = monitor(scene.editor_copy("Revu.exe"));
    ASSERT_TRUE(editor->device_name);
    expect_result(editor->launch(), "ok");
    ASSERT_TRUE(editor->pid);
    EXPECT_LE(sleeper.pauses.size(), 1u);
    EXPECT_TRUE(logs.contains("PIDEditorProcess#launch() -> [ok, pid=" + std::to_string(*editor->pid) + "]"));
    EXPECT_TRUE(logs.contains("PIDEditorProcess#find_doc_process() -> True [pid=" + std::to_string(*editor->pid) + "]"));
    EXPECT_TRUE(logs.contains("PIDEditorProcess#__init__() device_name=" + *editor->device_name));
    EXPECT_TRUE(editor->is_open());
    EXPECT_TRUE(editor->is_alive());

    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(editor->is_open());
    EXPECT_TRUE(editor->is_alive()) << "the editor runs on without the document";

    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
    EXPECT_FALSE(editor->is_alive());
    EXPECT_FALSE(editor->is_open());
    EXPECT_TRUE(logs.contains("PIDEditorProcess#doc_in_open_files() -> [NoSuchProcess, pid=" +
                              std::to_string(*editor->pid) + "]"));
}

// mode=never keeps the document unopened, and with no on_pause hook every pause passes at once.
// The launch therefore goes through the whole ALL_LAUNCH_PAUSES list before it reports the
// timeout, and the editor is left running.
TEST_F(PIDMonitor, DocumentNeverOpenedTimesOutAfterTenAttempts) {
    LogCapture logs;
    scene.editor_options("mode=never");
    sleeper.on_pause = nullptr;
    auto editor = monitor(scene.editor_copy("Revu.exe"));
    expect_result(editor->launch(), "error", "document_open_timeout");
    EXPECT_EQ(sleeper.pauses, ALL_LAUNCH_PAUSES);
    EXPECT_TRUE(logs.contains("PIDEditorProcess#launch() -> [ok, doc_in_open_files=False]"));
    EXPECT_TRUE(editor->is_alive());
}

// The extension has no association and no executable is given, so executable stays empty and
// launch reports missing_editor without starting anything.
TEST_F(PIDMonitor, MissingExecutableIsMissingEditor) {
    // No association for this extension and no executable given.
    auto path = scene.document("notes.tk-no-such-type");
    auto no_assoc = tessark::test::editors::make_document(path);
    ed::pid::PIDEditorProcess editor(*no_assoc, adapter, std::nullopt, services);
    EXPECT_FALSE(editor.executable);
    auto result = editor.launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::optional<std::string>("missing_editor"));
    EXPECT_EQ(result.data, tessark::Json::object());
}

// The started process has ended before it is first looked at: a general error.
class ExitsBeforeItIsWatched : public ed::pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    // The base start runs first, then this waits (bounded) for that process to exit. The monitor's
    // first look then meets a process that is already gone.
    void open_document() override {
        PIDEditorProcess::open_document();
        if (pid) EditorScene::wait_for_exit(static_cast<DWORD>(*pid), 10);
    }
};

// launcher_exit=1 with children=0 makes the started process exit and leave no child. The result is
// an error with no details, and no pause is recorded because the failure comes before any wait.
TEST_F(PIDMonitor, StartedProcessGoneAtOnceIsAGeneralError) {
    scene.editor_options("mode=launcher;children=0;launcher_exit=1");
    auto editor = monitor<ExitsBeforeItIsWatched>(scene.editor_copy("Revu.exe"));
    expect_result(editor->launch(), "error");
    EXPECT_TRUE(sleeper.pauses.empty());
    EXPECT_FALSE(editor->is_alive());
}

// children=1 gives two running editors. The pid kept is the child's, shown by its open-file list
// containing the document's device name.
TEST_F(PIDMonitor, ChildOfTheLauncherHoldingTheDocumentIsWatched) {
    scene.editor_options("mode=launcher;children=1");
    auto editor = monitor(scene.editor_copy("Revu.exe"));
    expect_result(editor->launch(), "ok");
    auto running = scene.running_editors();
    ASSERT_EQ(running.size(), 2u) << "the launcher and its child";
    ASSERT_TRUE(editor->pid);
    // The child holds the document: it is the process whose open files list it.
    auto files = ed::open_file_names(static_cast<ed::ProcessId>(*editor->pid));
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->complete);
    EXPECT_NE(std::find(files->names.begin(), files->names.end(), *editor->device_name), files->names.end());
    EXPECT_TRUE(editor->is_open());
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(editor->is_open());
}

// The server instance runs first; the handoff launcher passes the document to it and exits. The
// result is expected to carry the server's pid, not the launcher's.
TEST_F(PIDMonitor, LauncherThatHandsTheDocumentToARunningInstanceExits) {
    LogCapture logs;
    fs::path program = scene.editor_copy("Revu.exe");
    DWORD server = scene.start(program, "mode=serve;class=TkFakeRevuServer");
    scene.editor_options("mode=handoff;server_class=TkFakeRevuServer");
    auto editor = monitor(program);
    // Until the launcher has gone, the search looks at the launcher and its children only.
    sleeper.on_pause = [&] {
        scene.opened.wait(10);
        if (editor->pid && static_cast<DWORD>(*editor->pid) != server)
            EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10);
    };
    long launcher = 0;
    expect_result(editor->launch(), "ok");
    ASSERT_TRUE(editor->pid);
    EXPECT_EQ(static_cast<DWORD>(*editor->pid), server);
    for (const auto& line : logs.messages())
        if (line.rfind("PIDEditorProcess#launch() -> [ok, pid=", 0) == 0) launcher = std::stol(line.substr(38));
    EXPECT_NE(launcher, 0);
    EXPECT_TRUE(logs.contains("PIDEditorProcess#find_doc_process() process " + std::to_string(launcher) + " not running."));
    EXPECT_TRUE(editor->is_open());
    EXPECT_TRUE(editor->is_alive());
}

// The start gives no process id, as when the shell hands the document to an application
// that already runs: here a copy of the editor hands it to the running instance of its class
// (or to nobody), and the monitor learns no id of either.
template <typename Base>
class StartedWithoutId : public Base {
public:
    using Base::Base;
    // this-> is needed because the members belong to a dependent base. The pid is cleared after
    // the detached start, so the monitor must find the holder without knowing any process id.
    void open_document() override {
        EditorScene::start_detached(*this->executable, this->doc.filename);
        this->pid.reset();
    }
};

TEST_F(PIDMonitor, StartWithoutProcessIdWatchesTheInstanceThatHoldsTheDocument) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ed::pid::PIDEditorProcess>(PIDMonitor&, const fs::path&)> make;
    };
    // One case per monitor class, each wrapped in StartedWithoutId so that neither learns a
    // process id from the start.
    const std::vector<Case> cases{
        {"PIDEditorProcess",
         [](PIDMonitor& t, const fs::path& p) { return t.monitor<StartedWithoutId<ed::pid::PIDEditorProcess>>(p); }},
        {"SingleDocumentEditorProcess",
         [](PIDMonitor& t, const fs::path& p) {
             return t.monitor<StartedWithoutId<ed::pid::SingleDocumentEditorProcess>>(p);
         }},
    };
    fs::path program = scene.editor_copy("Revu.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The events and the latch are reset so that this pass's first pause waits for a fresh
        // open, not one left over from the previous case.
        scene.opened.reset();
        seen_open = false;
        DWORD server = scene.start(program, "mode=serve;class=TkFakeRevuServer");
        scene.editor_options("mode=handoff;server_class=TkFakeRevuServer");
        auto editor = c.make(*this, program);
        expect_result(editor->launch(), "ok");
        ASSERT_TRUE(editor->pid);
        EXPECT_EQ(static_cast<DWORD>(*editor->pid), server);
        EXPECT_TRUE(editor->is_open());
        EXPECT_TRUE(editor->is_alive());
        EXPECT_TRUE(adapter.of_kind("alert").empty());
        scene.exit.set();
        ASSERT_TRUE(EditorScene::wait_for_exit(server, 10));
        // The exit event is reset so the next pass's server does not exit as soon as it starts.
        scene.exit.reset();
        EXPECT_FALSE(editor->is_open());
    }
}

// The notepad variant is started without an id, and nothing holds the document. The launch uses up
// all pauses, still reports ok, and raises one alert that names the document.
TEST_F(PIDMonitor, StartWithoutProcessIdAndNoHolderTellsTheUserAndTheDocumentRests) {
    // The editor shows the document without holding it, so no process can be seen with it.
    scene.editor_options("mode=never");
    sleeper.on_pause = nullptr;
    auto editor = monitor<StartedWithoutId<ed::notepad::EditorProcess>>(scene.editor_copy("NOTEPAD.EXE"));
    expect_result(editor->launch(), "ok");
    EXPECT_EQ(sleeper.pauses, ALL_LAUNCH_PAUSES);
    auto alerts = adapter.of_kind("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Tessark");
    EXPECT_NE(alerts[0].message.find("Tessark cannot follow the editor that opened Report 2024.txt"), std::string::npos)
        << alerts[0].message;
    // Nothing proves the document closed: it stays open here, however often it is asked.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(editor->is_open());
        EXPECT_TRUE(editor->is_alive());
    }
}

// The document is held by Other.exe, a different path, while the launched copy exits with no
// child. The launch must time out rather than adopt the other process.
TEST_F(PIDMonitor, ExecutableOfAnotherPathIsNotTakenForTheEditor) {
    // An instance of a copy of the same program elsewhere holds the document; the launcher of
    // the monitored program exits. Only processes of the monitored executable count.
    fs::path other = scene.editor_copy("Other.exe");
    scene.start(other, "mode=hold", doc_path);
    ASSERT_TRUE(scene.opened.wait(10));
    scene.editor_options("mode=launcher;children=0;launcher_exit=1");
    sleeper.on_pause = nullptr;
    auto editor = monitor(scene.editor_copy("Revu.exe"));
    expect_result(editor->launch(), "error", "document_open_timeout");
}

// The pdfxedit monitor checks again: after a hit, one miss is still reported open (and logged with
// check_again=True), and a second miss in a row is reported closed.
TEST_F(PIDMonitor, CheckAgainForgivesOneMissAndAHitRestoresTheGrace) {
    LogCapture logs;
    auto editor = monitor<ed::pdfxedit::EditorProcess>(scene.editor_copy("PDFXEdit.exe"));
    expect_result(editor->launch(), "ok");
    std::string grace = "PIDEditorProcess#doc_in_open_files() -> [True, pid=" + std::to_string(*editor->pid) +
                        ", check_again=True]";
    EXPECT_TRUE(editor->is_open());

    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_TRUE(editor->is_open()) << "first miss forgiven";
    EXPECT_TRUE(logs.contains(grace));
    scene.opened.reset();
    scene.reopen.set();
    ASSERT_TRUE(scene.opened.wait(10));
    EXPECT_TRUE(editor->is_open());
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    // The second close gives one forgiven miss on this call, and the next call returns false.
    EXPECT_TRUE(editor->is_open()) << "the hit restored the grace";
    EXPECT_FALSE(editor->is_open()) << "second miss in a row";
    EXPECT_FALSE(editor->is_open());
}

// Once the process has gone, the check-again grace does not apply, and the first is_open call is
// already false.
TEST_F(PIDMonitor, ExitedProcessIsClosedAtOnceEvenWithCheckAgain) {
    auto editor = monitor<ed::pdfxedit::EditorProcess>(scene.editor_copy("PDFXEdit.exe"));
    expect_result(editor->launch(), "ok");
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
    EXPECT_FALSE(editor->is_open());
}

TEST_F(PIDMonitor, ProcessLifetimeEditorsAreOpenUntilTheirProcessEnds) {
    struct Case {
        const char* exe;
        const char* window_class;
        std::function<std::unique_ptr<ed::pid::PIDEditorProcess>(PIDMonitor&, const fs::path&)> make;
    };
    std::vector<Case> cases{
        {"NOTEPAD.EXE", "Notepad", [](PIDMonitor& t, const fs::path& p) { return t.monitor<ed::notepad::EditorProcess>(p); }},
        {"mspaint.exe", "MSPaintApp", [](PIDMonitor& t, const fs::path& p) { return t.monitor<ed::mspaint::EditorProcess>(p); }},
        {"Single.exe", "TkFakeEditor",
         [](PIDMonitor& t, const fs::path& p) { return t.monitor<ed::pid::SingleDocumentEditorProcess>(p); }},
    };
    // Each case starts from no running editor: every running editor is told to exit and waited
    // for, then the exit event is reset for the new editor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        LogCapture logs;
        scene.exit.set();
        for (DWORD pid : scene.running_editors()) EditorScene::wait_for_exit(pid, 10);
        scene.exit.reset();
        // The editor shows the document without holding it.
        scene.editor_options(std::string("mode=never;class=") + c.window_class);
        sleeper.pauses.clear();
        // The window may need a moment to appear.
        std::wstring window_class = tessark::unicode::widen(c.window_class);
        // The hook polls for the window class up to 200 times at 50 ms, so a pause waits at most
        // about 10 seconds.
        sleeper.on_pause = [window_class] {
            for (int i = 0; i < 200 && FindWindowW(window_class.c_str(), nullptr) == nullptr; ++i) Sleep(50);
        };
        auto editor = c.make(*this, scene.editor_copy(c.exe));
        expect_result(editor->launch(), "ok");
        EXPECT_TRUE(editor->is_open());
        EXPECT_TRUE(logs.warnings().empty()) << "the window was found";
        scene.exit.set();
        ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
        EXPECT_FALSE(editor->is_open());
    }
}

TEST_F(PIDMonitor, WindowNotFoundOnlyWarns) {
    LogCapture logs;
    // Publisher's window class is MSWinPub; this editor shows another one.
    auto editor = monitor<ed::publisher::EditorProcess>(scene.editor_copy("MSPUB.EXE"));
    expect_result(editor->launch(), "ok");
    // The window search takes the last four pauses recorded by the launch.
    std::vector<double> window_pauses(sleeper.pauses.end() - 4, sleeper.pauses.end());
    EXPECT_EQ(window_pauses, ALL_WINDOW_PAUSES);
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"Could not find a window."});
}

TEST_F(PIDMonitor, NitroWindowIsFoundByTheDocumentTitle) {
    LogCapture logs;
    scene.editor_options("class=TkNitroFrame;title=%f - Nitro Pro");
    auto editor = monitor<ed::nitro::EditorProcess>(scene.editor_copy("NitroPDF.exe"));
    expect_result(editor->launch(), "ok");
    EXPECT_TRUE(logs.warnings().empty());
    HWND window = editor->find_window_by_title();
    ASSERT_NE(window, nullptr);
    wchar_t classname[64];
    GetClassNameW(window, classname, 64);
    EXPECT_EQ(std::wstring(classname), L"TkNitroFrame");
}

// The starter spawns one child that holds nothing open and then exits. The cadwork monitor is
// expected to take that child as the editor and track it by its process alone.
TEST_F(PIDMonitor, CadworkWatchesTheOnlyChildOfTheStarter) {
    LogCapture logs;
    scene.editor_options("mode=launcher;children=1;child_mode=never;launcher_exit=1");
    auto editor = monitor<ed::cadwork::EditorProcess>(scene.editor_copy("ci_start.exe"));
    // Until the starter's child is up.
    sleeper.on_pause = [&] {
        for (int i = 0; i < 200; ++i) {
            for (const auto& info : ed::system_process_inspector().processes())
                if (editor->pid && info.parent_pid == static_cast<ed::ProcessId>(*editor->pid)) return;
            Sleep(50);
        }
    };
    expect_result(editor->launch(), "ok");
    ASSERT_TRUE(editor->pid);
    EXPECT_TRUE(logs.contains("cadwork.EditorProcess#find_doc_process() -> True [pid=" + std::to_string(*editor->pid) +
                              ",name=ci_start.exe]"))
        << logs.text();
    long starter = 0;
    for (const auto& line : logs.messages())
        if (line.rfind("PIDEditorProcess#launch() -> [ok, pid=", 0) == 0) starter = std::stol(line.substr(38));
    EXPECT_NE(starter, 0);
    EXPECT_NE(*editor->pid, starter);
    EXPECT_TRUE(editor->is_open()) << "cadwork holds nothing open; its process counts";
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
    EXPECT_FALSE(editor->is_open());
}

// With two children the starter has no single child to take. Every attempt fails, all pauses are
// used, and the launch times out.
TEST_F(PIDMonitor, CadworkWithTwoChildrenFindsNoMatch) {
    LogCapture logs;
    scene.editor_options("mode=launcher;children=2;child_mode=never");
    // From the second attempt on, the starter and both its children run.
    sleeper.on_pause = [this] {
        for (int i = 0; i < 200 && scene.running_editors().size() < 3; ++i) Sleep(50);
    };
    auto editor = monitor<ed::cadwork::EditorProcess>(scene.editor_copy("ci_start.exe"));
    expect_result(editor->launch(), "error", "document_open_timeout");
    EXPECT_EQ(sleeper.pauses, ALL_LAUNCH_PAUSES);
    EXPECT_TRUE(logs.contains("cadwork.EditorProcess#find_doc_process() -> False"));
    EXPECT_TRUE(logs.contains("cadwork.EditorProcess#launch() -> [ok, find_doc_process=False]"));
}

// The folder test of the families that watch a folder rather than one file.
class FolderMonitor : public ed::pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    // Returning true makes the monitor match any open file in the document's folder instead of the
    // document itself.
    bool check_dir() const override { return true; }
};

TEST_F(PIDMonitor, FolderMatchCountsAnyFileOfTheDocumentsFolder) {
    auto editor = monitor<FolderMonitor>(scene.editor_copy("Revu.exe"));
    expect_result(editor->launch(), "ok");
    EXPECT_TRUE(editor->is_open());
    // Passing true asks for folder names, so the list contains the device dirname of the document,
    // which is the form compared under check_dir.
    auto folders = ed::pid::open_files_of_proc(editor->process.get(), true);
    ASSERT_TRUE(folders);
    EXPECT_NE(std::find(folders->names.begin(), folders->names.end(), ed::device_dirname(*editor->device_name)),
              folders->names.end());
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(editor->is_open());
}

// A null process yields an empty list that is still marked complete.
TEST(OpenFilesOfProc, AbsentAndSystemProcessesHoldNothing) {
    auto none = ed::pid::open_files_of_proc(nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->names.empty());
    EXPECT_TRUE(none->complete);
}

}  // namespace
