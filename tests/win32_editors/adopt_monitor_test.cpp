// Adoption after a restart against real processes: a monitor launched as usual leaves its
// editor record; a new monitor made from that record (editors::adopt_editor, as the start of
// Tessark does) is attached to the running editor only with the proof of the monitor's family,
// starts nothing, and then watches the document as after a launch. The stand-in editor is
// steered through the scene's named events.
#include <gtest/gtest.h>

#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/editors/editors.h"
#include "win32/editors/lock.h"
#include "win32/editors/notepad.h"
#include "win32/editors/pid.h"
#include "win32/editors/word.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::Document;
using tessark::EDITOR_RECORD_KEY;
using tessark::Json;
using tessark::Metadata;
using tessark::test::editors::EditorScene;
using tessark::test::editors::LogCapture;
using tessark::test::editors::RecordingSleeper;
using tessark::test::editors::SettingsAdapter;

class Adoption : public ::testing::Test {
public:
    Adoption() : adapter(scene.folder() / "adapter"), doc_path(scene.document()) {
        doc = tessark::test::editors::make_document(doc_path);
        services.sleeper = &sleeper;
        sleeper.on_pause = [this] {
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
    }

    // A monitor of the table row `key` launched on the document, as the selection makes it.
    template <typename Monitor>
    std::unique_ptr<Monitor> launched(const std::string& key, const fs::path& program) {
        auto monitor = std::make_unique<Monitor>(*doc, adapter, program, services);
        monitor->editor_name = key;
        EXPECT_TRUE(monitor->launch().is_ok());
        return monitor;
    }
    // A document as a restart reloads it: the same file, the record in its metadata.
    std::unique_ptr<Document> reloaded(const Json& record) {
        return std::make_unique<Document>(doc_path, Metadata{{EDITOR_RECORD_KEY, record}});
    }
    bool adopt(Document& again) { return ed::adopt_editor(again, adapter, services); }

    EditorScene scene;
    SettingsAdapter adapter;
    fs::path doc_path;
    std::unique_ptr<Document> doc;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    bool seen_open = false;
};

TEST_F(Adoption, AProcessThatStillHoldsTheDocumentIsAdoptedAndThenWatchedAsBefore) {
    LogCapture logs;
    auto editor = launched<ed::pid::PIDEditorProcess>("Revu.exe", scene.editor_copy("Revu.exe"));
    ASSERT_TRUE(editor->pid);
    const Json record = editor->editor_record();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["name"], "Revu.exe");
    EXPECT_EQ(record["pid"], *editor->pid);
    EXPECT_EQ(record["executable"], tessark::unicode::path_to_utf8(scene.folder() / "Programs" / "Revu.exe"));
    ASSERT_TRUE(record["started"].is_number());
    const auto editors_before = scene.running_editors();

    auto again = reloaded(record);
    ASSERT_TRUE(adopt(*again)) << logs.text();
    ASSERT_TRUE(again->editor_process);
    EXPECT_EQ(again->editor_process->class_name(), "PIDEditorProcess");
    EXPECT_EQ(again->editor_process->pid, editor->pid);
    EXPECT_EQ(scene.running_editors(), editors_before) << "adoption starts nothing";
    EXPECT_TRUE(again->editor_process->is_open());

    // The editor lets go of the document: the adopted monitor sees it closed, and a further
    // restart adopts nothing.
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(again->editor_process->is_open());
    auto later = reloaded(record);
    EXPECT_FALSE(adopt(*later));
    EXPECT_FALSE(later->editor_process);
    EXPECT_TRUE(logs.contains("PIDEditorProcess#adopt() -> [False, pid=" + std::to_string(*editor->pid) +
                              " does not hold the document]"))
        << logs.text();
}

// The recorded process id alone proves nothing: another program may run under it now, or a
// later process of the same program (pid reuse), or nothing at all.
TEST_F(Adoption, ARecordWhoseProcessIsNotTheRecordedOneAdoptsNothing) {
    auto editor = launched<ed::notepad::EditorProcess>("NOTEPAD.EXE", scene.editor_copy("NOTEPAD.EXE"));
    ASSERT_TRUE(editor->pid);
    const Json record = editor->editor_record();
    ASSERT_TRUE(record.is_object());
    // Another program, holding the document too.
    const DWORD other = scene.start(scene.editor_copy("Other.exe"), "share=read", doc_path);

    struct Case {
        std::string name;
        Json record;
        bool adopted;
    };
    Json other_program = record;
    other_program["pid"] = other;
    Json later_start = record;
    later_start["started"] = record["started"].get<double>() - 10.0;
    Json gone = record;
    gone["pid"] = 0x7ffffff0;
    Json without_pid = record;
    without_pid.erase("pid");
    Json unknown_editor = record;
    unknown_editor["name"] = "UNKNOWN.EXE";
    const std::vector<Case> cases = {
        {"the_recorded_process", record, true},
        {"another_program_under_the_id", other_program, false},
        {"a_later_process_of_the_same_program", later_start, false},
        {"no_such_process", gone, false},
        {"no_process_recorded", without_pid, false},
        {"an_editor_the_table_does_not_know", unknown_editor, false},
        {"no_name", Json{{"pid", record["pid"]}}, false},
        {"not_a_record", Json("NOTEPAD.EXE"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto again = reloaded(c.record);
        EXPECT_EQ(adopt(*again), c.adopted);
        EXPECT_EQ(static_cast<bool>(again->editor_process), c.adopted);
    }

    // Notepad's proof is its process: once it has ended, nothing is adopted.
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
    ASSERT_TRUE(EditorScene::wait_for_exit(other, 10));
    auto after_exit = reloaded(record);
    EXPECT_FALSE(adopt(*after_exit));
}

// The owner-file and locked-file families give their own proof: the owner file beside the
// document while the recorded process runs, the document held without sharing.
TEST_F(Adoption, OwnerFileAndLockedFileEditorsAreAdoptedByTheirOwnProof) {
    {
        SCOPED_TRACE("owner file");
        auto editor = launched<ed::word::OwnerFileEditorProcess>("WINWORD.EXE", scene.editor_copy("WINWORD.EXE"));
        ASSERT_TRUE(editor->has_owner_file());
        const Json record = editor->editor_record();
        auto again = reloaded(record);
        ASSERT_TRUE(adopt(*again));
        EXPECT_EQ(again->editor_process->class_name(), editor->class_name());
        EXPECT_TRUE(again->editor_process->is_open());
        scene.close.set();
        ASSERT_TRUE(scene.closed.wait(10));
        EXPECT_FALSE(again->editor_process->is_open());
        auto closed = reloaded(record);
        EXPECT_FALSE(adopt(*closed)) << "no owner file, no proof";
        scene.exit.set();
        ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor->pid), 10));
        scene.exit.reset();
    }
    {
        SCOPED_TRACE("locked file");
        seen_open = false;
        auto editor = launched<ed::lock::EditorProcess>("LockedFileEditorProcess", scene.editor_copy("Locker.exe"));
        const Json record = editor->editor_record();
        EXPECT_EQ(record, (Json{{"name", "LockedFileEditorProcess"}}));
        auto again = reloaded(record);
        ASSERT_TRUE(adopt(*again));
        EXPECT_TRUE(again->editor_process->is_open());
        scene.close.set();
        ASSERT_TRUE(scene.closed.wait(10));
        auto closed = reloaded(record);
        EXPECT_FALSE(adopt(*closed)) << "nobody holds the document";
    }
}

}  // namespace
