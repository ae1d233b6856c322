// The choice of a document's editor: the per-extension editor setting (through the adapter's
// settings) and the shell's file association (real associations in the registry of the Wine
// prefix, for made-up extensions and for the older Office formats), with every launch result
// the choice can end in; and the associated-application lookup.
#include <gtest/gtest.h>

#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/editors/association.h"
#include "win32/editors/editors.h"
#include "win32/editors/pid.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::Json;
using tessark::LaunchResult;
using tessark::test::editors::Association;
using tessark::test::editors::EditorScene;
using tessark::test::editors::RecordingSleeper;
using tessark::test::editors::SettingsAdapter;

class EditorSelection : public ::testing::Test {
public:
    // The scene member is declared before the adapter, so it is constructed first and
    // scene.folder() is usable in this initializer; swapping the two declarations would hand the
    // adapter a path from an unbuilt scene.
    EditorSelection() : adapter(scene.folder() / "adapter") {}

    void setting(const std::string& extension, const std::string& name, const std::string& value,
                 bool machine = false) {
        // Values are stored under editor_settings_key(extension), the same key choose_editor is
        // given through the adapter. Writing the same name twice in one hive overwrites the
        // earlier value.
        auto& values = adapter.settings_by_key[ed::editor_settings_key(extension)];
        (machine ? values.machine : values.user)[name] = value;
    }

    // The chosen table key (and executable), or the launch result that ends the choice.
    std::variant<ed::EditorChoice, LaunchResult> choose(const std::string& filename) {
        // Only the filename varies between cases: the document always lives in the scene's folder,
        // and choose_editor returns either an EditorChoice or the LaunchResult that ended the
        // choice.
        auto doc = tessark::test::editors::make_document(scene.folder() / filename);
        return ed::choose_editor(*doc, adapter);
    }

    EditorScene scene;
    SettingsAdapter adapter;
};

// With every field defaulted, a brace list fills fields in order. So {"Revu.exe"} means a chosen
// key with no executable, and {nullopt, nullopt, "missing_editor", data} means an error.
struct Expected {
    std::optional<std::string> key = std::nullopt;         // a table key was chosen
    std::optional<std::string> executable = std::nullopt;  // ... with this executable from the setting
    std::optional<std::string> details = std::nullopt;     // else an error with these details and data
    Json data = Json::object();
};

// A set key means a choice is expected; otherwise an error result is expected. The data is
// compared whole, so an unexpected extra field in the error data fails the case.
void expect_choice(const std::variant<ed::EditorChoice, LaunchResult>& got, const Expected& want) {
    if (want.key) {
        // The streamed message is only evaluated when the assertion fails, so
        // std::get<LaunchResult> runs only when got really holds the error. It then prints that
        // error's data for diagnosis.
        ASSERT_TRUE(std::holds_alternative<ed::EditorChoice>(got)) << std::get<LaunchResult>(got).data.dump();
        const auto& choice = std::get<ed::EditorChoice>(got);
        EXPECT_EQ(choice.key, *want.key);
        // The executable is compared as UTF-8 text, and a choice without one becomes nullopt, so
        // {"Revu.exe"} also asserts that no executable came from the settings.
        EXPECT_EQ(choice.executable ? std::optional<std::string>(tessark::unicode::path_to_utf8(*choice.executable))
                                    : std::nullopt,
                  want.executable);
        return;
    }
    // As above, the chosen key is printed only on failure, so the std::get here cannot throw.
    ASSERT_TRUE(std::holds_alternative<LaunchResult>(got)) << std::get<ed::EditorChoice>(got).key;
    const auto& result = std::get<LaunchResult>(got);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, want.details);
    EXPECT_EQ(result.data, want.data);
}

// Each Association registers a real file association for its extension in the prefix's registry.
// That registration backs the cases that no setting decides.
TEST_F(EditorSelection, SettingAndAssociationCases) {
    fs::path revu = scene.editor_copy("Revu.exe");
    // Three extensions share one copy of Revu.exe, so each case's key shows whether the setting or
    // the association won.
    Association tka(".tka", revu), tkb(".tkb", revu), tkc(".tkc", revu);
    Association unknown(".tkunknown", scene.editor_copy("Unknown.exe"));
    Association lower(".tkword", scene.editor_copy("winword.exe"));
    Association chooser(".tkchooser", scene.editor_copy("OpenWith.exe"));
    // No editor_copy is made for Gone.exe, so the association points at a path that does not
    // exist.
    Association missing_program(".tkgone", scene.folder() / "Programs" / "Gone.exe");
    fs::path excel = scene.editor_copy("EXCEL.EXE");
    Association xls(".xls", excel), ppt(".ppt", scene.editor_copy("POWERPNT.EXE")),
        vsd(".vsd", scene.editor_copy("VISIO.EXE"));

    // The setting's Executable value is compared against this exact string after the choice's path
    // is converted back to UTF-8.
    std::string pdfx = "C:\\Programs\\PDFXEdit.exe";
    // Both values (from different hives): the setting decides, without any remapping.
    setting(".tka", "Editor", "PDFXEdit.exe");
    // Passing true stores the value in the machine hive while Editor above is in the user hive;
    // case a shows both are read together.
    setting(".tka", "Executable", pdfx, true);
    setting(".xls", "Editor", "EXCEL.EXE");  // no executable: ignored
    setting(".tkb", "Editor", "PDFXEdit.exe");
    setting(".tkc", "Executable", pdfx);
    // Foo is not a table key, so even with an executable the result is unsupported_editor naming
    // Foo.
    setting(".tkfoo", "Editor", "Foo");
    setting(".tkfoo", "Executable", pdfx);
    // An empty editor name with an executable ends in missing_editor for the extension, not
    // unsupported_editor.
    setting(".tkempty", "Editor", "");
    setting(".tkempty", "Executable", pdfx);

    struct Case {
        const char* file;
        Expected want;
    };
    // Traced: a.tka has both values, so it gives key PDFXEdit.exe with pdfx. f.tkunknown and
    // g.tkword fall back to associations whose exe names are not table keys, and
    // EveryTableKeyHasAMonitor shows winword.exe in lowercase is absent. h.tknothing has neither a
    // setting nor an association. i.tkchooser's association to OpenWith.exe counts as none.
    std::vector<Case> cases{
        {"a.tka", {"PDFXEdit.exe", pdfx}},
        {"b.tkb", {"Revu.exe"}},  // Editor only: the association decides
        {"c.tkc", {"Revu.exe"}},  // Executable only
        {"d.tkfoo", {std::nullopt, std::nullopt, "unsupported_editor", Json{{"editor_name", "Foo"}}}},
        {"e.tkempty", {std::nullopt, std::nullopt, "missing_editor", Json{{"extension", ".tkempty"}}}},
        {"f.tkunknown", {std::nullopt, std::nullopt, "unsupported_editor", Json{{"editor_name", "Unknown.exe"}}}},
        {"g.tkword", {std::nullopt, std::nullopt, "unsupported_editor", Json{{"editor_name", "winword.exe"}}}},
        {"h.tknothing", {std::nullopt, std::nullopt, "missing_editor", Json{{"extension", ".tknothing"}}}},
        {"i.tkchooser", {std::nullopt, std::nullopt, "missing_editor", Json{{"extension", ".tkchooser"}}}},
        {"Budget.xls", {"EXCEL.EXE-ROT"}},
        {"BUDGET.XLS", {"EXCEL.EXE"}},  // the remapping compares the extension exactly
        {"Slides.ppt", {"POWERPNT.EXE-ROT"}},
        {"Plan.vsd", {"VISIO.EXE-ROT"}},
    };
    // SCOPED_TRACE tags every failure inside the loop body with the case's filename.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expect_choice(choose(c.file), c.want);
    }
    // An association to a program that is not there: the query's failure code is reported.
    auto gone = choose("j.tkgone");
    ASSERT_TRUE(std::holds_alternative<LaunchResult>(gone));
    const auto& result = std::get<LaunchResult>(gone);
    EXPECT_EQ(result.details, std::optional<std::string>("missing_editor"));
    EXPECT_EQ(result.data["extension"], ".tkgone");
    // The failure is told apart from a plain missing association by a winerror field. It holds a
    // negative code that differs from MISSING_ASSOCIATION.
    ASSERT_TRUE(result.data.contains("winerror"));
    EXPECT_LT(result.data["winerror"].get<int>(), 0);
    EXPECT_NE(result.data["winerror"].get<int>(), ed::MISSING_ASSOCIATION);
}

TEST_F(EditorSelection, LaunchEditorStoresTheMonitorAndRunsItsLaunch) {
    RecordingSleeper sleeper;
    // Each pause the launch takes calls scene.opened.wait(10) instead of sleeping.
    sleeper.on_pause = [this] { scene.opened.wait(10); };
    // The first member is left null; only the sleeper is supplied to the monitors.
    ed::MonitorServices services{nullptr, &sleeper};
    fs::path revu = scene.editor_copy("Revu.exe");
    Association tka(".tka", revu);
    scene.document("doc.tka");
    auto doc = tessark::test::editors::make_document(scene.folder() / "doc.tka");
    // With no setting for .tka, the association to Revu.exe decides. A successful launch stores
    // the monitor on the document and leaves it open.
    LaunchResult result = ed::launch_editor(*doc, adapter, services);
    EXPECT_EQ(result.status, "ok");
    ASSERT_TRUE(doc->editor_process);
    EXPECT_EQ(doc->editor_process->class_name(), "PIDEditorProcess");
    EXPECT_TRUE(doc->editor_process->is_open());

    // The setting's executable is the one started.
    fs::path single = scene.editor_copy("Single Editor.exe");
    // Here the Editor setting names a table key and Executable gives a path containing a space.
    // The setting, not an association, decides the monitor and its executable.
    setting(".tkb", "Editor", "SingleDocumentEditorProcess");
    setting(".tkb", "Executable", tessark::unicode::path_to_utf8(single));
    scene.editor_options("mode=never");
    // From here on each pause is a real Win32 Sleep of 100 milliseconds.
    sleeper.on_pause = [] { Sleep(100); };
    auto second = tessark::test::editors::make_document(scene.document("doc.tkb"));
    EXPECT_EQ(ed::launch_editor(*second, adapter, services).status, "ok");
    ASSERT_TRUE(second->editor_process);
    EXPECT_EQ(second->editor_process->class_name(), "SingleDocumentEditorProcess");
    // The cast succeeds for the SingleDocumentEditorProcess monitor, so it is a PIDEditorProcess.
    // Its executable is the setting's path.
    auto* monitor = dynamic_cast<ed::pid::PIDEditorProcess*>(second->editor_process.get());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->executable, single);

    // No monitor is made when the choice fails.
    setting(".tkfoo", "Editor", "Foo");
    setting(".tkfoo", "Executable", "C:\\x.exe");
    auto third = tessark::test::editors::make_document(scene.document("doc.tkfoo"));
    // launch_editor passes the choice's error through as its own result.
    EXPECT_EQ(ed::launch_editor(*third, adapter, services).details, std::optional<std::string>("unsupported_editor"));
    EXPECT_FALSE(third->editor_process);
}

// The text after the last dot, prefixed with a dot and case kept: Budget.2024.XLS gives .XLS. A
// path with no dot gives a dot plus the whole path. A dot in a directory name counts, so
// C:\v1.2\README gives .2\README.
TEST(EditorExtension, TextAfterTheLastDotCaseAsWritten) {
    EXPECT_EQ(ed::editor_extension("C:\\docs\\Budget.2024.XLS"), ".XLS");
    EXPECT_EQ(ed::editor_extension("C:\\docs\\README"), ".C:\\docs\\README");
    EXPECT_EQ(ed::editor_extension("C:\\v1.2\\README"), ".2\\README");
}

TEST_F(EditorSelection, EveryTableKeyHasAMonitor) {
    // The table has exactly 28 entries, and each one's factory is non-empty, so every chosen key
    // can produce a monitor.
    EXPECT_EQ(ed::EDITORS().size(), 28u);
    for (const auto& [key, factory] : ed::EDITORS()) EXPECT_TRUE(static_cast<bool>(factory)) << key;
    // The absent lowercase key is why an association to winword.exe ends in unsupported_editor.
    EXPECT_FALSE(ed::EDITORS().count("winword.exe"));
}

TEST_F(EditorSelection, AssociatedApplication) {
    fs::path revu = scene.editor_copy("Revu.exe");
    Association tka(".tka", revu);
    Association chooser(".tkchooser", scene.editor_copy("OpenWith.exe"));
    // The lookup returns the associated program's path. It returns nullopt both for an extension
    // with no association and for one associated with OpenWith.exe.
    EXPECT_EQ(ed::get_associated_application(".tka"), std::optional<fs::path>(revu));
    EXPECT_EQ(ed::get_associated_application(".dgatex"), std::nullopt);
    EXPECT_EQ(ed::get_associated_application(".tkchooser"), std::nullopt);
}

}  // namespace
