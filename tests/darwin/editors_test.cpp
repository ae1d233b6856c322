// The macOS editors: which monitor a document gets, and how each family launches and decides
// that the document is open, against the scripted desktop with real files.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_doubles.h"
#include "darwin/applescript.h"
#include "darwin/editors/editors.h"
#include "darwin/editors/msoffice.h"
#include "darwin/editors/owner.h"
#include "darwin/os_adapter.h"
#include "darwin/scripted_desktop.h"
#include "darwin/shell.h"
#include "tessark/docs/document_store.h"
#include "tessark/flow/controller.h"
#include "tessark/docs/document.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin {
namespace {

namespace fs = std::filesystem;

// Bundle locations, each registered as an application in the fixture and used as the default
// application for its extensions.
const fs::path WORD = "/Applications/Microsoft Word.app";
const fs::path EXCEL = "/Applications/Microsoft Excel.app";
const fs::path POWERPOINT = "/Applications/Microsoft PowerPoint.app";
const fs::path PREVIEW = "/System/Applications/Preview.app";

// Each test gets a fresh temporary root with a Documents folder and a scripted desktop that knows
// six applications and the default application for each extension; the sleeper records pauses
// instead of waiting.
struct Editors : ::testing::Test {
    Editors() {
        // Removes anything already at the path, so every test starts from an empty tree.
        fs::remove_all(root);
        fs::create_directories(root / "Documents");
        desktop.add_application("com.microsoft.Word", "Microsoft Word", WORD);
        desktop.add_application("com.microsoft.Excel", "Microsoft Excel", EXCEL);
        desktop.add_application("com.microsoft.Powerpoint", "Microsoft PowerPoint", POWERPOINT);
        desktop.add_application("com.apple.Preview", "Preview", PREVIEW);
        desktop.add_application("com.example.Sketch", "Sketchbook", "/Applications/Sketchbook.app");
        desktop.add_application("com.example.Viewer", "Viewer", "/Applications/Viewer.app");
        // ".XLS" is mapped on its own next to ".xls", and ".sketch" goes to an application that
        // has no monitor family, which the unsupported-editor test relies on.
        desktop.default_applications = {{".docx", WORD},    {".xlsx", EXCEL}, {".xls", EXCEL}, {".XLS", EXCEL},
                                        {".csv", EXCEL},    {".ppt", POWERPOINT}, {".pdf", PREVIEW},
                                        {".sketch", "/Applications/Sketchbook.app"}};
    }
    ~Editors() override { fs::remove_all(root); }

    std::unique_ptr<Document> document(const std::string& name) {
        // The name is converted from UTF-8, so names with non-ASCII characters or a chosen Unicode
        // normalization reach the file system as written.
        const fs::path path = root / "Documents" / unicode::path_from_utf8(name);
        // Writes a small file, so the document's path exists on disk for the monitors that look
        // for it.
        std::ofstream(path) << "content";
        return std::make_unique<Document>(path, Metadata::object());
    }
    LaunchResult launch(Document& doc) { return adapter.launch_editor(doc); }

    // A random id keeps the roots of concurrent test runs apart.
    fs::path root = fs::temp_directory_path() / ("tk-darwin-editors-" + tessark::test::random_id());
    test::ScriptedDesktop desktop;
    test::RecordingSleeper sleeper;
    test::FixedClock clock;
    // Declared after root, desktop, clock and sleeper, because members are built in declaration
    // order and the adapter takes all of them.
    OSAdapter adapter{desktop, desktop, root / "data", clock, sleeper};
};

// Each file extension picks a monitor class by its default application; the old ".xls" format
// takes the scripting monitor, the other Office files the owner-file monitor, and PDF the
// scripting monitor of Preview.
TEST_F(Editors, MonitorByApplicationAndExtension) {
    struct Case {
        std::string file;
        std::string monitor;
    };
    const Case cases[] = {
        {"Report.docx", "word.OwnerFileEditorProcess"},
        {"Budget.xlsx", "excel.OwnerFileEditorProcess"},
        {"Old.xls", "excel.EditorProcess"},           // scripting variant for the old format
        {"Upper.XLS", "excel.OwnerFileEditorProcess"},  // the variant needs ".xls" exactly
        {"Table.csv", "excel.OwnerFileEditorProcess"},
        {"Slides.ppt", "powerpoint.EditorProcess"},
        {"Scan.pdf", "apple.EditorProcess"},
    };
    desktop.accept_open = false;  // every launch ends at once; only the choice matters here
    for (const auto& c : cases) {
        auto doc = document(c.file);
        // The result is ignored: the monitor is set on the document even when the launch fails.
        launch(*doc);
        ASSERT_TRUE(doc->editor_process) << c.file;
        EXPECT_EQ(doc->editor_process->class_name(), c.monitor) << c.file;
    }
}

TEST_F(Editors, UnknownApplicationAndMissingApplication) {
    auto sketch = document("Drawing.sketch");
    const LaunchResult unsupported = launch(*sketch);
    // Sketchbook is the default application for ".sketch" but belongs to no monitor family, so the
    // error names it in editor_name.
    EXPECT_EQ(unsupported.status, "error");
    EXPECT_EQ(unsupported.details, "unsupported_editor");
    EXPECT_EQ(unsupported.data, Json({{"editor_name", "Sketchbook"}}));
    EXPECT_FALSE(sketch->editor_process);

    auto unknown = document("Notes.xyz");
    // ".xyz" has no default application at all, so the details differ and the data stays empty.
    const LaunchResult missing = launch(*unknown);
    EXPECT_EQ(missing.details, "missing_editor");
    EXPECT_EQ(missing.data, Json::object());
}

TEST_F(Editors, EditorsSettingStartsThatApplicationWithTheNamedMonitor) {
    // The Editors default maps an extension to a monitor class and the application that opens it.
    desktop.defaults = Json::parse(R"({"Editors": {
        ".sketch": {"Editor": "PIDEditorProcess", "Executable": "/Applications/Viewer.app"},
        ".docx": {"Editor": "PIDEditorProcess"}}})");
    desktop.running.push_back(RunningApplication{"com.example.Viewer", "/Applications/Viewer.app", 77});
    auto doc = document("Drawing.sketch");
    // Process 77 already lists the file among its open files, so the monitor finds it at its first
    // look.
    desktop.open_files_by_pid[77] = {doc->filename};
    const LaunchResult result = launch(*doc);
    EXPECT_TRUE(result.is_ok());
    ASSERT_EQ(desktop.opened_with.size(), 1u);
    // The file is opened with the bundle id of the application at Executable, not with the default
    // for ".sketch".
    EXPECT_EQ(desktop.opened_with[0], std::make_pair(doc->filename, std::string("com.example.Viewer")));
    EXPECT_EQ(doc->editor_process->class_name(), "PIDEditorProcess");
    EXPECT_EQ(doc->editor_process->pid, 77);
    EXPECT_TRUE(doc->editor_process->is_open());

    // "Editor" without "Executable" is ignored: the default application decides.
    desktop.accept_open = false;
    auto report = document("Report.docx");
    launch(*report);
    EXPECT_EQ(report->editor_process->class_name(), "word.OwnerFileEditorProcess");
}

TEST_F(Editors, WorkspaceRefusalFailsAtOnce) {
    // The workspace refuses the open here, and the result is an error without details and without
    // a single pause.
    desktop.defaults = Json::parse(R"({"Editors": {".sketch": {"Editor": "PIDEditorProcess",
                                      "Executable": "/Applications/Viewer.app"}}})");
    desktop.accept_open = false;
    auto doc = document("Drawing.sketch");
    const LaunchResult result = launch(*doc);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(Editors, OpenFilesTimeoutAfterFifteenChecksAndComposedNamesMatch) {
    desktop.defaults = Json::parse(R"({"Editors": {".sketch": {"Editor": "PIDEditorProcess",
                                      "Executable": "/Applications/Viewer.app"}}})");
    desktop.running.push_back(RunningApplication{"com.example.Viewer", "/Applications/Viewer.app", 77});
    auto doc = document("Drawing.sketch");
    const LaunchResult timeout = launch(*doc);
    EXPECT_EQ(timeout.details, "document_open_timeout");
    // Fifteen checks with a one-second pause between consecutive ones make fourteen pauses, none
    // after the last check.
    EXPECT_EQ(sleeper.pauses, std::vector<double>(14, 1.0));

    // The document's path written decomposed (as the file system may hand it over) is found
    // when the process lists it composed.
    auto decomposed = document("Cafe\xcc\x81.sketch");
    // Process 77 lists the precomposed spelling while the document's own path holds the decomposed
    // one.
    desktop.open_files_by_pid[77] = {root / "Documents" / unicode::path_from_utf8("Caf\xc3\xa9.sketch")};
    EXPECT_TRUE(launch(*decomposed).is_ok());
}

TEST_F(Editors, OpenFilesMonitorWaitsForAnApplicationStillStarting) {
    desktop.defaults = Json::parse(R"({"Editors": {".sketch": {"Editor": "PIDEditorProcess",
                                      "Executable": "/Applications/Viewer.app"}}})");
    auto doc = document("Drawing.sketch");
    // The application appears in the workspace only at the third look.
    desktop.on_open_files = [&](long, int) {};
    // The hook runs at each pause; when the second pause has been recorded, the viewer starts as
    // process 90 with the file open, so the third look succeeds.
    sleeper.on_sleep = [&](double) {
        if (sleeper.pauses.size() == 2) {
            desktop.running.push_back(RunningApplication{"com.example.Viewer", "/Applications/Viewer.app", 90});
            desktop.open_files_by_pid[90] = {doc->filename};
        }
    };
    EXPECT_TRUE(launch(*doc).is_ok());
    // The monitor takes the process id of the application found while waiting, not one known at
    // launch.
    EXPECT_EQ(doc->editor_process->pid, 90);
}

TEST_F(Editors, OwnerFileLaunchWaitsForProcessAndOwnerFile) {
    // The owner file follows the rule checked in WordOwnerFileNamesCountCharacters: "~$" before
    // the file name.
    auto doc = document("Report.docx");
    const fs::path owner = root / "Documents" / "~$Report.docx";
    // Word runs from the start; its owner file appears after the third pause.
    desktop.running.push_back(RunningApplication{"com.microsoft.Word", WORD, 500});
    sleeper.on_sleep = [&](double) {
        // The owner file is written during the third pause, so the check after it succeeds and no
        // fourth pause follows.
        if (sleeper.pauses.size() == 3) std::ofstream(owner) << "owner";
    };
    EXPECT_TRUE(launch(*doc).is_ok());
    // Each pause is half again as long as the one before: 0.5, then 0.5 × 1.5 = 0.75, then 0.75 ×
    // 1.5 = 1.125 seconds.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125}));
    EXPECT_TRUE(doc->editor_process->is_open());
    // The editor's process plays no part afterwards: the owner file decides.
    desktop.running.clear();
    EXPECT_TRUE(doc->editor_process->is_open());
    fs::remove(owner);
    EXPECT_FALSE(doc->editor_process->is_open());
}

TEST_F(Editors, OwnerFileLaunchEndsWhenTheApplicationQuitsFirst) {
    auto doc = document("Report.docx");
    desktop.running.push_back(RunningApplication{"com.microsoft.Word", WORD, 500});
    // The first pause empties the list of running applications, so the next look finds the editor
    // gone and the launch stops.
    sleeper.on_sleep = [&](double) { desktop.running.clear(); };  // quits after the first look
    const LaunchResult result = launch(*doc);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    EXPECT_EQ(sleeper.pauses.size(), 1u);
}

TEST_F(Editors, OwnerFileTimeoutPausesGrowToTenSeconds) {
    // Nineteen pauses grow by 1.5 from 0.5 s; the ninth would be 0.5 × 1.5^8 ≈ 12.8 s and is held
    // at 10 s, as are the ten after it.
    auto doc = document("Budget.xlsx");  // Excel: 20 checks
    const LaunchResult result = launch(*doc);
    EXPECT_EQ(result.details, "document_open_timeout");
    ASSERT_EQ(sleeper.pauses.size(), 19u);
    EXPECT_DOUBLE_EQ(sleeper.pauses[8], 10.0);
    // The first eight pauses add up to 1.5^8 − 1 ≈ 24.63 s and the eleven capped ones to 110 s,
    // giving about 134.6 s.
    EXPECT_NEAR(sleeper.total(), 134.6, 0.05);
}

TEST_F(Editors, WordOwnerFileNamesCountCharacters) {
    // A stem of up to 6 characters stays whole, a 7-character stem loses its first character, and
    // a 9-character stem loses its first two, so characters are counted rather than bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"Report.docx", "~$Report.docx"},
        {"Minutes.docx", "~$inutes.docx"},
        {"Quarterly.docx", "~$arterly.docx"},
        {"\xc3\x9c" "bersic.docx", "~$bersic.docx"},  // 7 characters, 8 bytes
        {"Notes", "~$Notes"},
    };
    for (const auto& [name, owner] : cases) {
        EXPECT_EQ(editors::word::owner_file(fs::path("/d") / unicode::path_from_utf8(name)),
                  fs::path("/d") / unicode::path_from_utf8(owner))
            << name;
    }
}

TEST_F(Editors, ExcelRefusesASecondWorkbookOfTheSameName) {
    desktop.running.push_back(RunningApplication{"com.microsoft.Excel", EXCEL, 600});
    desktop.script_rules.push_back({"repeat with theWorkbook in workbooks", [](const std::string& script) {
        // Answers "true" only when the script names the workbook with its quotes backslash-escaped
        // inside the string.
        const bool same = script.find("\"Budget \\\"Q1\\\".xlsx\"") != std::string::npos;
        return ScriptAnswer{true, same ? "true" : "false", ""};
    }});
    auto doc = document("Budget \"Q1\".xlsx");
    const LaunchResult result = launch(*doc);
    EXPECT_EQ(result.details, "custom_error");
    EXPECT_EQ(result.data["title"], "Editing canceled");
    // The message quotes the name as it is, with its inner quotes left unescaped.
    EXPECT_EQ(result.data["message"], "You already have opened a workbook with the name \"Budget \"Q1\".xlsx\". Excel "
                                      "does not support opening multiple workbooks with the same name. Close the "
                                      "workbook and try again.");
    // The name check runs before anything is opened, so a refusal leaves the document unopened.
    EXPECT_TRUE(desktop.opened_with.empty());
}

TEST_F(Editors, ScriptingMonitorFindsTheDocumentByItsQuotedName) {
    // Word through its scripting interface: the document is known by its HFS path.
    desktop.running.push_back(RunningApplication{"com.microsoft.Word", WORD, 700});
    auto doc = document("Ofen \"Pläne\"\\.docx");
    const std::string hfs = "Macintosh HD:tmp:Ofen \"Pläne\"\\.docx";
    // The "as text" script returns the document's HFS path, which the monitor keeps as doc_name.
    desktop.script_rules.push_back({"as text", [&](const std::string&) { return ScriptAnswer{true, hfs, ""}; }});
    int looks = 0;
    desktop.script_rules.push_back({"repeat with theDocument in documents", [&](const std::string& script) {
        // The name must appear quoted by applescript_string, so its quotes and backslash are
        // escaped; the answer turns "true" from the third such look on.
        const bool named = script.find("is " + applescript_string(hfs)) != std::string::npos;
        return ScriptAnswer{true, named && ++looks >= 3 ? "true" : "false", ""};
    }});
    editors::word::EditorProcess monitor({desktop, sleeper}, "com.microsoft.Word", WORD, doc->filename);
    EXPECT_EQ(monitor.doc_name, hfs);
    EXPECT_TRUE(monitor.launch().is_ok());
    // Three looks need two pauses, 0.5 s and then 0.75 s.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75}));
    // Once the document is found, the last script brings the application to the front.
    EXPECT_EQ(desktop.scripts.back(), "tell application id \"com.microsoft.Word\"\nactivate\nend tell");
    EXPECT_TRUE(monitor.is_open());
}

TEST_F(Editors, ScriptingMonitorGivesUpAfterTenLooks) {
    desktop.running.push_back(RunningApplication{"com.microsoft.Excel", EXCEL, 600});
    // Every workbook query answers "false", so the old-format monitor never finds the document.
    desktop.script_rules.push_back({"workbooks", [](const std::string&) { return ScriptAnswer{true, "false", ""}; }});
    auto doc = document("Old.xls");
    const LaunchResult result = launch(*doc);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    EXPECT_EQ(sleeper.pauses.size(), 9u);
    // Ten looks with nine pauses growing by 1.5 from 0.5 s add up to 1.5^9 − 1 ≈ 37.44 s, so this
    // monitor holds no pause at 10 s.
    EXPECT_NEAR(sleeper.total(), 37.44, 0.01);
}

TEST_F(Editors, PreviewOpensThroughScriptingAndWatchesThePath) {
    desktop.running.push_back(RunningApplication{"com.apple.Preview", PREVIEW, 800});
    auto doc = document("Scan \"1\".pdf");
    desktop.script_rules.push_back({"set theDocument to open", [](const std::string&) {
        return ScriptAnswer{true, "true", ""};
    }});
    bool open = true;
    desktop.script_rules.push_back({"path of theDocument", [&](const std::string& script) {
        // Each open check must name the document by its quoted POSIX path.
        EXPECT_NE(script.find(applescript_string(unicode::path_to_utf8(doc->filename))), std::string::npos);
        return ScriptAnswer{true, open ? "true" : "false", ""};
    }});
    EXPECT_TRUE(launch(*doc).is_ok());
    // The first script opens the file through the application by the same quoted path.
    EXPECT_NE(desktop.scripts[0].find("open POSIX file " + applescript_string(unicode::path_to_utf8(doc->filename))),
              std::string::npos);
    EXPECT_TRUE(doc->editor_process->is_open());
    open = false;
    EXPECT_FALSE(doc->editor_process->is_open());
    desktop.running.clear();
    // With no process running, the monitor reports its editor as gone while is_open reflects only
    // the script's answer.
    EXPECT_FALSE(doc->editor_process->is_alive());
}

// After a restart the monitor comes back from the record its launch left: attached to the
// recorded process only while that process is still the recorded application and still holds
// the document; nothing is opened.
TEST_F(Editors, AMonitorIsAdoptedFromItsRecordOnlyWhileItsEditorHoldsTheDocument) {
    desktop.defaults = Json::parse(R"({"Editors": {".sketch": {"Editor": "PIDEditorProcess",
                                      "Executable": "/Applications/Viewer.app"}}})");
    desktop.running.push_back(RunningApplication{"com.example.Viewer", "/Applications/Viewer.app", 77});
    auto launched = document("Drawing.sketch");
    desktop.open_files_by_pid[77] = {launched->filename};
    ASSERT_TRUE(launch(*launched).is_ok());
    // The record names the monitor class, the process id and the application's bundle id and path,
    // which adoption checks again.
    const Json record = launched->editor_process->editor_record();
    EXPECT_EQ(record, (Json{{"name", "PIDEditorProcess"},
                            {"pid", 77},
                            {"bundle_id", "com.example.Viewer"},
                            {"application", "/Applications/Viewer.app"}}));

    struct Case {
        std::string name;
        std::function<void()> meanwhile;
        bool adopted;
    };
    const std::vector<Case> cases = {
        {"still_open", [] {}, true},
        {"editor_quit", [&] { desktop.running.clear(); }, false},
        // The process id now belongs to another application.
        {"pid_reused",
         [&] { desktop.running = {RunningApplication{"com.example.Sketch", "/Applications/Sketchbook.app", 77}}; },
         false},
        // The recorded editor let it go; another application has it open now.
        {"open_elsewhere",
         [&] {
             desktop.open_files_by_pid[77].clear();
             desktop.running.push_back(RunningApplication{"com.example.Sketch", "/Applications/Sketchbook.app", 88});
             desktop.open_files_by_pid[88] = {launched->filename};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the state left by the launch, then changes it.
        desktop.running = {RunningApplication{"com.example.Viewer", "/Applications/Viewer.app", 77}};
        desktop.open_files_by_pid = {{77, {launched->filename}}};
        c.meanwhile();
        const std::size_t opened = desktop.opened_with.size();
        // A new document that carries only the record stands in for the one read back after a
        // restart.
        Document doc(launched->filename, Metadata{{EDITOR_RECORD_KEY, record}});
        EXPECT_EQ(adapter.adopt_editor(doc), c.adopted);
        EXPECT_EQ(desktop.opened_with.size(), opened) << "adoption opens nothing";
        if (!c.adopted) {
            EXPECT_EQ(doc.editor_process, nullptr);
            continue;
        }
        ASSERT_NE(doc.editor_process, nullptr);
        EXPECT_EQ(doc.editor_process->class_name(), "PIDEditorProcess");
        EXPECT_EQ(doc.editor_process->pid, 77);
        EXPECT_EQ(doc.editor_process->editor_record(), record);
        // From now on it watches as after a launch.
        EXPECT_TRUE(doc.editor_process->is_open());
        // After adoption the monitor reads process 77's open files on each call, as it does after
        // a launch.
        desktop.open_files_by_pid[77].clear();
        EXPECT_FALSE(doc.editor_process->is_open());
    }
}

// Each family gives its own proof: an owner-file monitor needs the recorded Word process and
// the owner file; records that name no adoptable editor adopt nothing.
TEST_F(Editors, AdoptionTakesEachFamilysProofAndRefusesRecordsWithoutAnEditor) {
    auto doc = document("Report.docx");
    const fs::path owner = root / "Documents" / "~$Report.docx";
    desktop.running.push_back(RunningApplication{"com.microsoft.Word", WORD, 500});
    // The owner file exists before the launch, so the first check succeeds.
    std::ofstream(owner) << "owner";
    ASSERT_TRUE(launch(*doc).is_ok());
    const Json record = doc->editor_process->editor_record();
    // The owner-file record carries the application's bundle id as its name, unlike the class name
    // of the process-id monitor.
    EXPECT_EQ(record["name"], "com.microsoft.Word");

    Document again(doc->filename, Metadata{{EDITOR_RECORD_KEY, record}});
    EXPECT_TRUE(adapter.adopt_editor(again));
    EXPECT_EQ(again.editor_process->class_name(), "word.OwnerFileEditorProcess");

    // Without the owner file adoption is refused, even though the recorded Word process still
    // runs.
    fs::remove(owner);
    Document closed(doc->filename, Metadata{{EDITOR_RECORD_KEY, record}});
    EXPECT_FALSE(adapter.adopt_editor(closed));

    std::ofstream(owner) << "owner";
    // Refused records: no record at all, a bare string, one without a name, one naming an unknown
    // family, and one without a process id.
    for (const Json& broken : {Json(nullptr), Json("com.microsoft.Word"), Json{{"pid", 500}},
                               Json{{"name", "com.example.Unknown"}, {"pid", 500}, {"bundle_id", "x"},
                                    {"application", "/Applications/X.app"}},
                               Json{{"name", "com.microsoft.Word"}, {"bundle_id", "com.microsoft.Word"},
                                    {"application", unicode::path_to_utf8(WORD)}}}) {
        SCOPED_TRACE(broken.dump());
        Document other(doc->filename, broken.is_null() ? Metadata::object() : Metadata{{EDITOR_RECORD_KEY, broken}});
        EXPECT_FALSE(adapter.adopt_editor(other));
        EXPECT_EQ(other.editor_process, nullptr);
    }
}

// The shell's start: documents whose recorded editor still holds them are adopted first, so
// only the others are announced as left checked out.
TEST_F(Editors, TheStartAdoptsWhatItsEditorHoldsAndAnnouncesOnlyTheRest) {
    desktop.defaults = Json::parse(R"({"Editors": {".sketch": {"Editor": "PIDEditorProcess",
                                      "Executable": "/Applications/Viewer.app"}}})");
    desktop.running.push_back(RunningApplication{"com.example.Viewer", "/Applications/Viewer.app", 77});
    // The documents store lies under the adapter's data folder, where the controller looks for
    // work left by the last run.
    const fs::path documents = adapter.documents_store_path();
    // Two documents left in work by the last run, both opened in the viewer (process 77),
    // which still holds only the first.
    std::vector<fs::path> files;
    for (const std::string name : {"Held.sketch", "Closed.sketch"}) {
        // The checksum is the name up to its first dot, giving the folders "Held" and "Closed".
        const std::string checksum = name.substr(0, name.find('.'));
        fs::create_directories(documents / checksum);
        files.push_back(documents / checksum / name);
        std::ofstream(files.back()) << "content";
        Document launched(files.back(), Metadata::object());
        // Process 77 lists only the file being launched, so each launch succeeds and leaves a
        // record naming process 77.
        desktop.open_files_by_pid[77] = {files.back()};
        ASSERT_TRUE(launch(launched).is_ok());
        Metadata metadata{{"checksum", checksum},
                          {"action", "checkout"},
                          {"basename", name},
                          {"title", name},
                          {EDITOR_RECORD_KEY, launched.editor_process->editor_record()}};
        metadata_file::write(documents / checksum / METADATA_FILENAME, metadata, sleeper);
    }
    // After both launches process 77 holds only the first file, so only its record still proves an
    // editor.
    desktop.open_files_by_pid[77] = {files[0]};
    const std::size_t opened = desktop.opened_with.size();

    // Composing the controller reads the store, adopts what it can and sends one notification for
    // the rest.
    auto controller = compose_controller(adapter, clock, sleeper);
    ASSERT_EQ(controller->documents().size(), 2u);
    for (const auto& doc : controller->documents()) {
        SCOPED_TRACE(doc->basename().value_or(""));
        // Only the held file gets a monitor; the closed one keeps none.
        EXPECT_EQ(static_cast<bool>(doc->editor_process), doc->filename == files[0]);
    }
    EXPECT_EQ(desktop.opened_with.size(), opened) << "the start opens nothing";
    ASSERT_EQ(desktop.notifications.size(), 1u);
    // With one document the title uses the singular form.
    EXPECT_EQ(desktop.notifications[0].title, "1 document is still checked out to you");
    // The message's first line is the remaining document's name in quotes.
    EXPECT_EQ(desktop.notifications[0].message.substr(0, desktop.notifications[0].message.find('\n')),
              "\"Closed.sketch\"");
}

}  // namespace
}  // namespace tessark::darwin
