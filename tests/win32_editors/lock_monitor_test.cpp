// The LibreOffice monitor (open-file match plus its lock file) and the locked-file monitor
// (PowerPoint through "POWERPNT.EXE-LF", and the plain "LockedFileEditorProcess"), chosen
// through the per-extension editor setting, against copies of the stand-in editor under the
// applications' names that hold the document and keep the lock file as the real ones do.
#include <gtest/gtest.h>

#include <fstream>

#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/editors/editors.h"
#include "win32/editors/lock.h"
#include "win32/editors/soffice.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::LaunchResult;
using tessark::test::editors::ALL_LAUNCH_PAUSES;
using tessark::test::editors::EditorScene;
using tessark::test::editors::LogCapture;
using tessark::test::editors::RecordingSleeper;
using tessark::test::editors::SettingsAdapter;


// scene is declared first, so its folder exists when adapter is built from it. Monitors pause
// through sleeper, which records each pause. Until the editor has signalled opened once, a pause
// waits up to 10 s for that signal; later pauses return at once.
class TraceMonitor : public ::testing::Test {
public:
    TraceMonitor() : adapter(scene.folder() / "adapter") {
        services.sleeper = &sleeper;
        sleeper.on_pause = [this] {
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
    }

    // Ends the process with exit code 9 and fails the test unless it is gone within 10 s.
    void kill(DWORD pid) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        ASSERT_NE(process, nullptr);
        TerminateProcess(process, 9);
        CloseHandle(process);
        ASSERT_TRUE(EditorScene::wait_for_exit(pid, 10));
    }

    EditorScene scene;
    SettingsAdapter adapter;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    bool seen_open = false;
};

// The lock file name follows the document: ".~lock." plus its file name plus "#", in the same
// folder.
class LibreOffice : public TraceMonitor {
public:
    LibreOffice()
        : program(scene.editor_copy("soffice.exe")),
          doc_path(scene.document("Notes.odt")),
          lock_file(scene.folder() / L".~lock.Notes.odt#") {
        doc = tessark::test::editors::make_document(doc_path);
    }

    // The factory is found under the executable name "soffice.exe". The cast gives null if the
    // factory returns another type.
    std::unique_ptr<ed::soffice::EditorProcess> monitor() {
        auto made = ed::EDITORS().at("soffice.exe")(*doc, adapter, program, services);
        EXPECT_EQ(made->class_name(), "soffice.EditorProcess");
        return std::unique_ptr<ed::soffice::EditorProcess>(dynamic_cast<ed::soffice::EditorProcess*>(made.release()));
    }

    fs::path program, doc_path, lock_file;
    std::unique_ptr<tessark::Document> doc;
};

// After close, the lock file is gone while the process still lives, so being open follows the lock
// file, not the process.
TEST_F(LibreOffice, SeenOpenWithTheLockFileThenOnlyTheLockFileCounts) {
    LogCapture logs;
    auto editor = monitor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->lock_file, lock_file);
    LaunchResult result = editor->launch();
    EXPECT_EQ(result.status, "ok") << logs.text();
    EXPECT_TRUE(fs::exists(lock_file));
    EXPECT_TRUE(editor->is_open());
    EXPECT_TRUE(logs.warnings().empty()) << "no window is looked for";

    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(editor->is_open());
    EXPECT_TRUE(editor->is_alive());
}

// The kill leaves the lock file in place, so the monitor still reports open although the process
// is dead.
TEST_F(LibreOffice, KilledWhileTheLockFileStaysCountsOpen) {
    auto editor = monitor();
    ASSERT_EQ(editor->launch().status, "ok");
    ASSERT_TRUE(editor->pid);
    kill(static_cast<DWORD>(*editor->pid));
    EXPECT_FALSE(editor->is_alive());
    EXPECT_TRUE(editor->is_open());
}

// exit ends the whole process, and afterwards is_open is false.
TEST_F(LibreOffice, ClosedWhenItExits) {
    auto editor = monitor();
    ASSERT_EQ(editor->launch().status, "ok");
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
    EXPECT_FALSE(editor->is_open());
}

// Each case gives only one of the two signs, so each launch runs through all nine pauses and ends
// with document_open_timeout. Between cases, the manual-reset exit is set to end the editor and
// then reset for the next case, and the lock file is removed.
TEST_F(LibreOffice, LaunchNeedsBothTheOpenFileAndTheLockFile) {
    struct Case {
        const char* what;
        const char* options;
        bool old_lock_file;
    };
    for (const Case& c : {Case{"document held, no lock file", "trace=none", false},
                          Case{"lock file there, document not held", "mode=never", true}}) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        sleeper.pauses.clear();
        // Give the editor a moment at the first pause only.
        sleeper.on_pause = [this] {
            if (sleeper.pauses.size() == 1) scene.opened.wait(2);
        };
        scene.editor_options(c.options);
        // Only the case without a held document gets a lock file left from before.
        if (c.old_lock_file) std::ofstream(lock_file) << "old";
        auto editor = monitor();
        LaunchResult result = editor->launch();
        EXPECT_EQ(result.details, std::optional<std::string>("document_open_timeout"));
        EXPECT_EQ(sleeper.pauses, ALL_LAUNCH_PAUSES);
        scene.exit.set();
        if (editor->pid) EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10);
        scene.exit.reset();
        fs::remove(lock_file);
    }
}

class LockedFile : public TraceMonitor {
public:
    LockedFile() : program(scene.editor_copy("POWERPNT.EXE")), doc_path(scene.document("Slides.pptx")) {
        doc = tessark::test::editors::make_document(doc_path);
        // Chosen through the setting of the extension, with the executable given there.
        auto& values = adapter.settings_by_key[ed::editor_settings_key(".pptx")];
        values.user["Editor"] = "POWERPNT.EXE-LF";
        values.user["Executable"] = tessark::unicode::path_to_utf8(program);
        scene.editor_options("class=PPTFrameClass");
    }

    // Null before a launch, or when the document holds another kind of monitor.
    ed::lock::EditorProcess* monitor() { return dynamic_cast<ed::lock::EditorProcess*>(doc->editor_process.get()); }

    fs::path program, doc_path;
    std::unique_ptr<tessark::Document> doc;
};

// The class name "powerpoint.LockedFileEditorProcess" together with a working cast to
// lock::EditorProcess shows which monitor was chosen. While the document is held, is_open answers
// without any pause, because the first exclusive open already fails.
TEST_F(LockedFile, PowerPointThroughTheSettingIsOpenWhileItHoldsTheDocument) {
    LogCapture logs;
    LaunchResult result = ed::launch_editor(*doc, adapter, services);
    EXPECT_EQ(result.status, "ok") << logs.text();
    ASSERT_TRUE(doc->editor_process);
    EXPECT_EQ(doc->editor_process->class_name(), "powerpoint.LockedFileEditorProcess");
    auto* editor = monitor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->pid);
    EXPECT_TRUE(logs.contains("lock.EditorProcess#open_document() -> [ok, pid=" + std::to_string(*editor->pid) + "]"));
    EXPECT_TRUE(logs.contains("lock.EditorProcess#__init__() -> long_executable=" +
                              tessark::unicode::path_to_utf8(program) + ", short_executable=" +
                              tessark::unicode::path_to_utf8(editor->short_executable) +
                              ", doc=" + tessark::unicode::path_to_utf8(doc_path)));
    EXPECT_TRUE(logs.warnings().empty()) << "the window was found: " << logs.text();

    sleeper.on_pause = nullptr;
    sleeper.pauses.clear();
    EXPECT_TRUE(editor->is_open());
    EXPECT_TRUE(sleeper.pauses.empty());

    // Let go: three free exclusive opens a tenth of a second apart mean closed.
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(editor->is_open());
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.1, 0.1, 0.1}));
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(logs.contains("lock.EditorProcess#can_open() -> True, attempt=" + std::to_string(n)));
    EXPECT_TRUE(logs.contains("lock.EditorProcess#is_open() -> False"));
    EXPECT_TRUE(fs::exists(doc_path)) << "the test's own exclusive open leaves the file as it was";

    // Held again.
    scene.reopen.set();
    ASSERT_TRUE(scene.opened.wait(10));
    EXPECT_TRUE(editor->is_open());
    EXPECT_TRUE(editor->is_alive());
}

TEST_F(LockedFile, FreedBetweenChecksCountsOpenAgainAtOnce) {
    // One free exclusive open is not yet "closed": the editor takes the document back.
    ASSERT_EQ(ed::launch_editor(*doc, adapter, services).status, "ok");
    auto* editor = monitor();
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    sleeper.pauses.clear();
    // At the first 0.1 s pause the editor takes the document back, and the wait lets it get there.
    // The second exclusive open then fails, so is_open is true after a single pause.
    sleeper.on_pause = [this] {
        if (sleeper.pauses.size() == 1) {
            scene.reopen.set();
            scene.opened.wait(10);
        }
    };
    EXPECT_TRUE(editor->is_open());
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.1}));
}

// After the kill the system frees the handles, so the exclusive opens succeed. Once the file is
// deleted, the open fails and counts as open.
TEST_F(LockedFile, KilledEditorReleasesTheDocumentAndADeletedDocumentCountsOpen) {
    ASSERT_EQ(ed::launch_editor(*doc, adapter, services).status, "ok");
    auto* editor = monitor();
    ASSERT_TRUE(editor && editor->pid);
    kill(static_cast<DWORD>(*editor->pid));
    sleeper.on_pause = nullptr;
    EXPECT_FALSE(editor->is_open()) << "the system lets go of a killed process's handles";
    EXPECT_TRUE(editor->is_alive()) << "the locked-file monitor watches no process";
    fs::remove(doc_path);
    EXPECT_TRUE(editor->is_open()) << "any failed exclusive open counts as open";
}

TEST_F(LockedFile, NeverHeldTimesOut) {
    LogCapture logs;
    scene.editor_options("class=PPTFrameClass;mode=never");
    sleeper.on_pause = nullptr;
    LaunchResult result = ed::launch_editor(*doc, adapter, services);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::optional<std::string>("document_open_timeout"));
    // Each attempt's is_open pauses three times 0.1 s, then the launch pauses.
    std::vector<double> want;
    // With mode=never, each of the ten attempts runs is_open's three 0.1 s pauses, and each
    // attempt but the last is followed by a launch pause: 9 × 4 + 3 = 39 pauses.
    for (double pause : ALL_LAUNCH_PAUSES) want.insert(want.end(), {0.1, 0.1, 0.1, pause});
    want.insert(want.end(), {0.1, 0.1, 0.1});
    EXPECT_EQ(sleeper.pauses, want);
    EXPECT_TRUE(logs.contains("lock.EditorProcess#launch() -> [error, document_open_timeout]"));
}

// Replacing Editor with the plain key picks lock.EditorProcess, which has no window class. The
// Executable setting from the fixture stays.
TEST_F(LockedFile, PlainLockedFileMonitorThroughItsKey) {
    auto& values = adapter.settings_by_key[ed::editor_settings_key(".pptx")];
    values.user["Editor"] = "LockedFileEditorProcess";
    ASSERT_EQ(ed::launch_editor(*doc, adapter, services).status, "ok");
    EXPECT_EQ(doc->editor_process->class_name(), "lock.EditorProcess");
    auto* editor = monitor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->window_classname(), std::nullopt);
    EXPECT_TRUE(editor->is_open());
}

// Built directly, with no executable, for a document of an unknown type; launch then reports
// missing_editor.
TEST_F(LockedFile, NoExecutableIsMissingEditor) {
    auto other = tessark::test::editors::make_document(scene.document("notes.tk-no-such-type"));
    ed::lock::EditorProcess editor(*other, adapter, std::nullopt, services);
    EXPECT_FALSE(editor.executable);
    EXPECT_EQ(editor.launch().details, std::optional<std::string>("missing_editor"));
}

}  // namespace
