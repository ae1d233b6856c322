// The running-object-table monitors against a real stand-in application: a copy of the stand-in
// COM application named like the Office program holds the document open and registers it in
// the running object table under its path, as Excel does, and lets go of either when the test
// tells it to.
#include <gtest/gtest.h>

#include "win32_editors/com_test_support.h"
#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/com/apartment.h"
#include "win32/editors/association.h"
#include "win32/editors/editors.h"
#include "win32/editors/excel.h"
#include "win32/editors/msproject.h"
#include "win32/editors/powerpoint.h"
#include "win32/editors/visio.h"
#include "win32/editors/word.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::LaunchResult;
using namespace tessark::test::editors;

class ROTMonitor : public ::testing::Test {
public:
    ROTMonitor()
        : adapter(scene.folder() / "adapter"), log(scene), doc_path(scene.document("Budget 2024.xls")),
          unregister(scene.events_prefix + "-unregister", false) {
        doc = make_document(doc_path);
        services.sleeper = &sleeper;
        sleeper.on_pause = [this] {
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
        scene.editor_options("rot=1;" + log.options());
    }

    std::unique_ptr<ed::excel::EditorProcess> excel(std::optional<fs::path> program = std::nullopt) {
        if (!program) program = com_app_copy(scene, "EXCEL.EXE");
        return std::make_unique<ed::excel::EditorProcess>(*doc, adapter, *program, services);
    }

    tessark::win32::com::Apartment com;
    EditorScene scene;
    SettingsAdapter adapter;
    CallLog log;
    fs::path doc_path;
    std::unique_ptr<tessark::Document> doc;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    NamedEvent unregister;
    bool seen_open = false;
};

TEST_F(ROTMonitor, OpenWhileListedThenWhileTheFolderIsHeldThenClosedAfterTwoMisses) {
    LogCapture logs;
    auto monitor = excel();
    ASSERT_EQ(monitor->launch().status, "ok") << logs.text();
    ASSERT_TRUE(monitor->pid);
    EXPECT_TRUE(monitor->doc_in_running_object_table());
    EXPECT_TRUE(monitor->is_open());
    EXPECT_TRUE(monitor->is_alive());

    // The table no longer lists the workbook, but Excel still holds it (a file in its folder).
    unregister.set();
    for (int i = 0; i < 100 && monitor->doc_in_running_object_table(); ++i) Sleep(50);
    ASSERT_FALSE(monitor->doc_in_running_object_table());
    EXPECT_TRUE(monitor->is_open());
    EXPECT_TRUE(monitor->first_check) << "a hit on the folder keeps the grace";
    EXPECT_TRUE(logs.contains("ROTEditorProcess#doc_in_open_files() -> False"));
    bool listed_miss = false;
    for (const auto& line : logs.messages())
        listed_miss |= line.rfind("ROTEditorProcess#doc_in_running_object_table() -> False [filename=" +
                                      tessark::unicode::path_to_utf8(doc_path) + ", rot=[",
                                  0) == 0;
    EXPECT_TRUE(listed_miss) << logs.text();

    // Neither: the first miss is forgiven, the second is not.
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_TRUE(monitor->is_open());
    EXPECT_TRUE(logs.contains("PIDEditorProcess#doc_in_open_files() -> [True, pid=" + std::to_string(*monitor->pid) +
                              ", check_again=True]"));
    EXPECT_FALSE(monitor->is_open());
    EXPECT_TRUE(monitor->is_alive()) << "Excel runs on without the workbook";

    // Opened again: listed again, and the grace is back.
    scene.reopen.set();
    ASSERT_TRUE(scene.opened.wait(10));
    EXPECT_TRUE(monitor->is_open());
    EXPECT_TRUE(monitor->first_check);
}

TEST_F(ROTMonitor, ClosedAtOnceWhenTheApplicationExits) {
    auto monitor = excel();
    ASSERT_EQ(monitor->launch().status, "ok");
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*monitor->pid), 10));
    EXPECT_FALSE(monitor->is_open()) << "no grace for a process that is gone";
    EXPECT_FALSE(monitor->is_alive());
}

TEST_F(ROTMonitor, HeldButNeverListedTimesOut) {
    LogCapture logs;
    scene.editor_options("rot=0;" + log.options());
    auto monitor = excel();
    LaunchResult result = monitor->launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::optional<std::string>("document_open_timeout"));
    EXPECT_EQ(sleeper.pauses, ALL_LAUNCH_PAUSES);
    EXPECT_TRUE(logs.contains("PIDEditorProcess#launch() -> [ok, doc_in_open_files=False]"));
}

TEST_F(ROTMonitor, ListedButNotHeldByTheStartedProcessTimesOut) {
    // Another process registered the path; the one started holds nothing.
    scene.start(com_app_copy(scene, "Other.exe"), "rot=1;hold=0", doc_path);
    ASSERT_TRUE(scene.opened.wait(10));
    scene.editor_options("mode=never;" + log.options());
    sleeper.on_pause = nullptr;
    auto monitor = excel();
    EXPECT_EQ(monitor->launch().details, std::optional<std::string>("document_open_timeout"));
}

TEST_F(ROTMonitor, ADocumentListedUnderItsUncPathCountsAsOpen) {
    const std::string unc = "\\\\srv\\docs\\Budget 2024.xls";
    fs::path program = com_app_copy(scene, "EXCEL.EXE");
    scene.start(program, "rot=1;hold=0;rot_name=" + unc, doc_path);
    ASSERT_TRUE(scene.opened.wait(10));
    auto monitor = excel(program);
    EXPECT_FALSE(monitor->doc_in_running_object_table()) << "a local document has no UNC path";
    monitor->unc_path = unc;
    EXPECT_TRUE(monitor->doc_in_running_object_table());
    monitor->unc_path = "\\\\srv\\docs\\Other.xls";
    EXPECT_FALSE(monitor->doc_in_running_object_table());
}

// Every table row of the family, reached through the per-extension setting (as "-ROT" keys are
// for Word) and watched through the table; the application's window is found by its class.
TEST_F(ROTMonitor, EveryRowOfTheFamilyThroughThePerExtensionSetting) {
    struct Row {
        const char* key;
        const char* program;
        const char* monitor;
        const char* document;
    };
    for (const Row& row : {Row{"EXCEL.EXE-ROT", "EXCEL.EXE", "excel.EditorProcess", "a.tkxls"},
                           Row{"POWERPNT.EXE-ROT", "POWERPNT.EXE", "powerpoint.EditorProcess", "b.tkppt"},
                           Row{"VISIO.EXE-ROT", "VISIO.EXE", "visio.EditorProcess", "c.tkvsd"},
                           Row{"WINWORD.EXE-ROT", "WINWORD.EXE", "word.EditorProcess", "d.tkdoc"},
                           Row{"WINPROJ.EXE", "WINPROJ.EXE", "msproject.EditorProcess", "e.tkmpp"}}) {
        SCOPED_TRACE(row.key);
        LogCapture logs;
        fs::path program = com_app_copy(scene, row.program);
        std::string extension = ed::editor_extension(row.document);
        auto& settings = adapter.settings_by_key[ed::editor_settings_key(extension)];
        settings.user["Editor"] = std::string(row.key);
        settings.user["Executable"] = tessark::unicode::path_to_utf8(program);
        auto document = make_document(scene.document(row.document));
        seen_open = false;
        LaunchResult result = ed::launch_editor(*document, adapter, services);
        EXPECT_EQ(result.status, "ok") << logs.text();
        ASSERT_TRUE(document->editor_process);
        EXPECT_EQ(document->editor_process->class_name(), row.monitor);
        EXPECT_TRUE(document->editor_process->is_open());
        EXPECT_TRUE(logs.warnings().empty()) << "the window of its class was found: " << logs.text();
    }
}

// A workbook of the older format reached through the file association is watched through the
// table; the same extension written in capitals is not remapped.
TEST_F(ROTMonitor, OlderExcelFormatThroughTheAssociation) {
    fs::path program = com_app_copy(scene, "EXCEL.EXE");
    Association xls(".xls", program);
    LaunchResult result = ed::launch_editor(*doc, adapter, services);
    EXPECT_EQ(result.status, "ok");
    ASSERT_TRUE(doc->editor_process);
    EXPECT_EQ(doc->editor_process->class_name(), "excel.EditorProcess");
    auto* monitor = dynamic_cast<ed::excel::EditorProcess*>(doc->editor_process.get());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->executable, program) << "found through the association";
    EXPECT_TRUE(doc->editor_process->is_open());
}

}  // namespace
