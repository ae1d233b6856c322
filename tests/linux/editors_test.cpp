// The Linux editors: which monitor a document gets, and how each monitor launches and decides
// that the document is open, against the scripted desktop with real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "linux/editors/editors.h"
#include "linux/editors/soffice.h"
#include "linux/os_adapter.h"
#include "scripted_desktop.h"
#include "support/test_doubles.h"
#include "tessark/base/settings.h"
#include "tessark/docs/document.h"

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;

const DesktopApplication WRITER{"libreoffice-writer.desktop", "LibreOffice Writer",
                                "/usr/lib/libreoffice/program/soffice"};
const fs::path OFFICE_BIN = "/usr/lib/libreoffice/program/soffice.bin";
const fs::path SPLASH = "/usr/lib/libreoffice/program/oosplash";
const DesktopApplication PAINT{"org.example.Paint.desktop", "Paint", "/usr/bin/paint"};

struct Editors : ::testing::Test {
    Editors() {
        fs::remove_all(root);
        fs::create_directories(root / "Documents");
        setenv("TESSARK_USER_SETTINGS", (root / "user.json").c_str(), 1);
        setenv("TESSARK_SYSTEM_SETTINGS", (root / "machine.json").c_str(), 1);
        desktop.default_applications = {{".odt", WRITER}, {".docx", WRITER}, {".png", PAINT}};
    }
    ~Editors() override {
        unsetenv("TESSARK_USER_SETTINGS");
        unsetenv("TESSARK_SYSTEM_SETTINGS");
        fs::remove_all(root);
    }

    std::unique_ptr<Document> document(const std::string& name) {
        const fs::path path = root / "Documents" / name;
        std::ofstream(path) << "content";
        return std::make_unique<Document>(path, Metadata::object());
    }
    void editor_setting(const std::string& extension, const std::string& name, const std::string& value) {
        UserSettings(std::string(SETTINGS_KEY_PATH) + "\\Editors\\" + extension)->set(name, value);
    }
    // A started LibreOffice as the real one behaves: the splash program (the started pid) runs
    // the office process as its child, which holds the document.
    void start_office(long splash, long office, const fs::path& doc) {
        desktop.on_launch = [=, this](const DesktopApplication&, const fs::path&) {
            desktop.run_process(splash, SPLASH);
            desktop.run_process(office, OFFICE_BIN, splash);
            desktop.hold(office, doc);
            return Launched{true, splash};
        };
    }

    fs::path root = fs::temp_directory_path() / ("tk-linux-editors-" + tessark::test::random_id());
    test::ScriptedDesktop desktop;
    test::StepSleeper sleeper;
    test::SteppedClock clock;
    OSAdapter adapter{desktop, root / "data", clock, sleeper};
};

TEST_F(Editors, TheMonitorFollowsTheAssociationAndTheSetting) {
    struct Case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> settings;  // of the file's extension
        std::string monitor;  // empty: none made
        std::optional<std::string> details;
        Json data;
    };
    const Case cases[] = {
        {"Report.odt", {}, "soffice.EditorProcess", "document_open_timeout", Json::object()},
        {"Picture.png", {}, "PIDEditorProcess", std::nullopt, Json::object()},  // general monitor
        {"Notes.xyz", {}, "", "missing_editor", Json{{"extension", ".xyz"}}},
        {"NoDot", {}, "", "missing_editor", Json{{"extension", "." + (root / "Documents" / "NoDot").string()}}},
        {"Scan.pdf", {{"Editor", "SingleDocumentEditorProcess"}, {"Executable", "/opt/viewer"}},
         "SingleDocumentEditorProcess", std::nullopt, Json::object()},
        {"Draw.svg", {{"Editor", "Foo"}, {"Executable", "/opt/foo"}}, "", "unsupported_editor",
         Json{{"editor_name", "Foo"}}},
        // Half a setting is no setting: the association decides.
        {"Letter.docx", {{"Editor", "SingleDocumentEditorProcess"}}, "soffice.EditorProcess", "document_open_timeout",
         Json::object()},
    };
    for (const auto& c : cases) {
        auto doc = document(c.file);
        for (const auto& [name, value] : c.settings) editor_setting(fs::path(c.file).extension().string(), name, value);
        const LaunchResult result = adapter.launch_editor(*doc);
        if (c.monitor.empty()) {
            EXPECT_FALSE(doc->editor_process) << c.file;
            EXPECT_EQ(result.status, "error") << c.file;
        } else {
            ASSERT_TRUE(doc->editor_process) << c.file;
            EXPECT_EQ(doc->editor_process->class_name(), c.monitor) << c.file;
        }
        EXPECT_EQ(result.details, c.details) << c.file;
        EXPECT_EQ(result.data, c.data) << c.file;
    }
    // The configured program is the one started.
    ASSERT_FALSE(desktop.launches.empty());
    bool viewer_started = false;
    for (const auto& [app, doc] : desktop.launches) viewer_started |= app.executable == "/opt/viewer";
    EXPECT_TRUE(viewer_started);
}

TEST_F(Editors, AnExecutableDocumentIsNeverStarted) {
    auto doc = document("run.sh");
    fs::permissions(doc->filename, fs::perms::owner_exec, fs::perm_options::add);
    desktop.default_applications[".sh"] = PAINT;
    EXPECT_EQ(adapter.launch_editor(*doc).details, "dangerous_type");
    auto entry = document("evil.desktop");
    EXPECT_EQ(adapter.launch_editor(*entry).details, "dangerous_type");
    EXPECT_TRUE(desktop.launches.empty());
}

// ---- LibreOffice -----------------------------------------------------------------------------

TEST_F(Editors, LibreOfficeIsOpenOnceItHoldsTheDocumentAndItsLockFileExists) {
    auto doc = document("Report.odt");
    const fs::path lock = editors::soffice::lock_file_name(doc->filename);
    EXPECT_EQ(lock, root / "Documents" / ".~lock.Report.odt#");
    start_office(500, 501, doc->filename);
    // The lock file comes a little after the office process opened the document.
    sleeper.on_sleep = [&](int n) {
        if (n == 3) std::ofstream(lock) << ",user,host,date;";
    };
    const LaunchResult result = adapter.launch_editor(*doc);
    EXPECT_TRUE(result.is_ok());
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125}));
    auto& monitor = *doc->editor_process;
    EXPECT_EQ(monitor.pid, 501);  // the office process, not the splash
    EXPECT_TRUE(monitor.is_open());
    // Afterwards only the lock file counts: the office process letting the file go changes
    // nothing, the lock file's removal closes the document.
    desktop.files_by_pid.erase(501);
    EXPECT_TRUE(monitor.is_open());
    fs::remove(lock);
    EXPECT_FALSE(monitor.is_open());
}

TEST_F(Editors, LibreOfficeHandingTheDocumentToItsRunningOfficeIsFollowed) {
    auto doc = document("Report.odt");
    std::ofstream(editors::soffice::lock_file_name(doc->filename)) << "lock";
    // An office process of the user runs already; the started splash hands over and ends.
    desktop.run_process(300, OFFICE_BIN);
    desktop.run_process(301, OFFICE_BIN, 1, 2000);  // another user's office
    desktop.hold(301, doc->filename);
    desktop.on_launch = [&](const DesktopApplication&, const fs::path& path) {
        desktop.hold(300, path);
        return Launched{true, 900};  // already gone
    };
    EXPECT_TRUE(adapter.launch_editor(*doc).is_ok());
    EXPECT_EQ(doc->editor_process->pid, 300);
}

TEST_F(Editors, LibreOfficeWithoutItsLockFileTimesOutAndIsNeverWatchedByItsLife) {
    auto doc = document("Report.odt");
    start_office(500, 501, doc->filename);
    const LaunchResult result = adapter.launch_editor(*doc);
    EXPECT_EQ(result.details, "document_open_timeout");
    EXPECT_EQ(sleeper.pauses.size(), 9u);
    EXPECT_DOUBLE_EQ(sleeper.total(), 37.443359375);  // 0.5, growing by half each time
}

// ---- the general process monitor ------------------------------------------------------------

TEST_F(Editors, TheProcessHoldingTheDocumentIsWatchedAndNoProofMeansNoClose) {
    auto doc = document("Picture.png");
    desktop.on_launch = [&](const DesktopApplication&, const fs::path& path) {
        desktop.run_process(700, PAINT.executable);
        desktop.run_process(701, "/usr/libexec/paint-helper", 700);
        desktop.run_process(702, "/usr/libexec/paint-worker", 701);  // a grandchild holds it
        desktop.hold(702, path);
        return Launched{true, 700};
    };
    ASSERT_TRUE(adapter.launch_editor(*doc).is_ok());
    auto& monitor = *doc->editor_process;
    EXPECT_EQ(monitor.pid, 702);
    EXPECT_TRUE(monitor.is_open());
    // A listing that could not be read in full proves nothing.
    desktop.files_by_pid[702] = OpenFiles{{"/tmp/other"}, false};
    EXPECT_TRUE(monitor.is_open());
    // A complete listing without the document does.
    desktop.files_by_pid[702] = OpenFiles{{"/tmp/other"}, true};
    EXPECT_FALSE(monitor.is_open());
    // So does the process's end.
    desktop.hold(702, doc->filename, false);
    EXPECT_TRUE(monitor.is_open());
    desktop.end_process(702);
    EXPECT_FALSE(monitor.is_open());
    EXPECT_FALSE(monitor.is_alive());
}

TEST_F(Editors, AnEditorThatLetsTheFileGoIsWatchedByItsLife) {
    auto doc = document("Picture.png");
    ASSERT_TRUE(adapter.launch_editor(*doc).is_ok());  // the started process never holds the file
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125, 1.6875}));
    auto& monitor = *doc->editor_process;
    const long pid = *monitor.pid;
    EXPECT_TRUE(monitor.is_open());
    desktop.end_process(pid);
    EXPECT_FALSE(monitor.is_open());
}

TEST_F(Editors, AStartedProcessThatEndsAtOnceAndLeftNobodyIsAnError) {
    auto doc = document("Picture.png");
    desktop.on_launch = [](const DesktopApplication&, const fs::path&) { return Launched{true, 900}; };
    const LaunchResult result = adapter.launch_editor(*doc);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    // A refused launch is an error as well.
    desktop.on_launch = [](const DesktopApplication&, const fs::path&) { return Launched{false, std::nullopt}; };
    EXPECT_EQ(adapter.launch_editor(*doc).status, "error");
}

TEST_F(Editors, ALaunchWithoutProcessIdFindsTheHolderOrTellsTheUser) {
    auto doc = document("Picture.png");
    desktop.run_process(800, PAINT.executable);
    desktop.on_launch = [&](const DesktopApplication&, const fs::path& path) {
        desktop.hold(800, path);
        return Launched{true, std::nullopt};
    };
    ASSERT_TRUE(adapter.launch_editor(*doc).is_ok());
    EXPECT_EQ(doc->editor_process->pid, 800);
    EXPECT_TRUE(desktop.alerts.empty());

    // Nobody holds it: the user is told, and the document rests open.
    auto other = document("Other.png");
    desktop.on_launch = [](const DesktopApplication&, const fs::path&) { return Launched{true, std::nullopt}; };
    ASSERT_TRUE(adapter.launch_editor(*other).is_ok());
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_NE(desktop.alerts[0].request.message.find("cannot follow the editor that opened Other.png"),
              std::string::npos);
    EXPECT_TRUE(other->editor_process->is_open());
    EXPECT_TRUE(other->editor_process->is_alive());
}

TEST_F(Editors, ASingleDocumentEditorIsOpenWhileItsProcessLives) {
    auto doc = document("Scan.pdf");
    editor_setting(".pdf", "Editor", "SingleDocumentEditorProcess");
    editor_setting(".pdf", "Executable", "/opt/viewer");
    ASSERT_TRUE(adapter.launch_editor(*doc).is_ok());
    EXPECT_TRUE(sleeper.pauses.empty());
    auto& monitor = *doc->editor_process;
    EXPECT_TRUE(monitor.is_open());
    desktop.end_process(*monitor.pid);
    EXPECT_FALSE(monitor.is_open());
}

// ---- adoption after a restart ---------------------------------------------------------------

// The record a launch leaves brings the monitor back to the recorded process, without starting
// anything, only while that process runs the same program for this user and holds the document.
TEST_F(Editors, AMonitorIsAdoptedFromItsRecordOnlyWhileItsProcessHoldsTheDocument) {
    auto doc = document("Picture.png");
    desktop.on_launch = [&](const DesktopApplication&, const fs::path& path) {
        desktop.run_process(700, PAINT.executable);
        desktop.hold(700, path);
        return Launched{true, 700};
    };
    ASSERT_TRUE(adapter.launch_editor(*doc).is_ok());
    const Json record = doc->editor_process->editor_record();
    EXPECT_EQ(record, (Json{{"name", "PIDEditorProcess"},
                            {"pid", 700},
                            {"application", PAINT.id},
                            {"application_name", PAINT.name},
                            {"executable", "/usr/bin/paint"}}));
    desktop.on_launch = [](const DesktopApplication&, const fs::path&) -> Launched {
        ADD_FAILURE() << "adoption started an editor";
        return Launched{false, std::nullopt};
    };

    struct Case {
        std::string name;
        std::function<void()> meanwhile;
        bool adopted;
    };
    const std::vector<Case> cases = {
        {"still_held", [] {}, true},
        {"editor_ended", [&] { desktop.end_process(700); }, false},
        {"pid_reused_by_another_program",
         [&] {
             desktop.end_process(700);
             desktop.run_process(700, "/usr/bin/other");
             desktop.hold(700, doc->filename);
         },
         false},
        {"pid_of_another_user",
         [&] {
             desktop.end_process(700);
             desktop.run_process(700, PAINT.executable, 1, 2000);
             desktop.hold(700, doc->filename);
         },
         false},
        // The recorded editor let it go; another program holds it now.
        {"open_elsewhere",
         [&] {
             desktop.files_by_pid[700] = OpenFiles{{}, true};
             desktop.run_process(701, "/usr/bin/other");
             desktop.hold(701, doc->filename);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.end_process(700);
        desktop.end_process(701);
        desktop.run_process(700, PAINT.executable);
        desktop.hold(700, doc->filename);
        c.meanwhile();
        Document again(doc->filename, Metadata{{EDITOR_RECORD_KEY, record}});
        EXPECT_EQ(adapter.adopt_editor(again), c.adopted);
        EXPECT_EQ(static_cast<bool>(again.editor_process), c.adopted);
        if (!c.adopted) continue;
        EXPECT_EQ(again.editor_process->pid, 700);
        EXPECT_TRUE(again.editor_process->is_open());
        desktop.end_process(700);
        EXPECT_FALSE(again.editor_process->is_open());
    }
}

// What cannot be found again is not recorded: an editor watched by its life alone. LibreOffice
// gives its own proof, the lock file.
TEST_F(Editors, OnlyAProvableEditorIsRecordedAndLibreOfficeNeedsItsLockFile) {
    auto lifetime = document("Other.png");
    ASSERT_TRUE(adapter.launch_editor(*lifetime).is_ok());  // never holds the file
    EXPECT_TRUE(lifetime->editor_process->editor_record().is_null());

    auto doc = document("Report.odt");
    const fs::path lock = editors::soffice::lock_file_name(doc->filename);
    std::ofstream(lock) << "lock";
    start_office(500, 501, doc->filename);
    ASSERT_TRUE(adapter.launch_editor(*doc).is_ok());
    const Json record = doc->editor_process->editor_record();
    EXPECT_EQ(record["name"], "soffice");
    EXPECT_EQ(record["pid"], 501);
    Document again(doc->filename, Metadata{{EDITOR_RECORD_KEY, record}});
    ASSERT_TRUE(adapter.adopt_editor(again));
    EXPECT_EQ(again.editor_process->class_name(), "soffice.EditorProcess");
    fs::remove(lock);
    Document closed(doc->filename, Metadata{{EDITOR_RECORD_KEY, record}});
    EXPECT_FALSE(adapter.adopt_editor(closed));
}

}  // namespace
}  // namespace tessark::linux
