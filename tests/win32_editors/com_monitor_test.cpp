// The late-bound automation monitors (Illustrator, InDesign, Photoshop) against the stand-in COM
// application registered as the application's out-of-process automation server: COM starts it,
// every call crosses the process boundary by COM's own marshalling, and the stand-in records
// what it was asked; the control file makes it busy or failing.
#include <gtest/gtest.h>

#include "win32_editors/com_test_support.h"
#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/com/apartment.h"
#include "win32/editors/association.h"
#include "win32/editors/editors.h"
#include "win32/editors/illustrator.h"
#include "win32/editors/indesign.h"
#include "win32/editors/photoshop.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::Json;
using tessark::LaunchResult;
using namespace tessark::test::editors;

class COMMonitor : public ::testing::Test {
public:
    COMMonitor()
        : adapter(scene.folder() / "adapter"), log(scene), doc_path(scene.document("Poster.ai")),
          server(scene, log, "Illustrator.Application", com_app_copy(scene, "Illustrator.exe")) {
        doc = make_document(doc_path);
        services.sleeper = &sleeper;
    }

    std::unique_ptr<ed::illustrator::EditorProcess> illustrator() {
        return std::make_unique<ed::illustrator::EditorProcess>(*doc, adapter, std::nullopt, services);
    }
    std::string path() const { return tessark::unicode::path_to_utf8(doc_path); }

    tessark::win32::com::Apartment com;
    EditorScene scene;
    SettingsAdapter adapter;
    CallLog log;
    fs::path doc_path;
    ComServer server;
    std::unique_ptr<tessark::Document> doc;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
};

TEST_F(COMMonitor, OpensThroughTheApplicationAndWatchesItsDocuments) {
    LogCapture logs;
    auto monitor = illustrator();
    LaunchResult result = monitor->launch();
    ASSERT_EQ(result.status, "ok") << logs.text() << log.text();
    EXPECT_EQ(result.data, Json::object());
    EXPECT_TRUE(log.contains("Open(" + path() + ")")) << log.text();
    EXPECT_FALSE(log.contains("put Visible=True")) << "Illustrator's show only brings its window up";
    EXPECT_TRUE(sleeper.pauses.empty()) << "neither busy nor slow";
    // The window revealed the application's process.
    ASSERT_TRUE(monitor->pid);
    ASSERT_TRUE(monitor->process);
    EXPECT_TRUE(monitor->process->is_running());

    EXPECT_TRUE(monitor->is_open());
    EXPECT_TRUE(monitor->is_alive());
    EXPECT_TRUE(log.contains("FullName"));

    // The document closed, the application runs on.
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(monitor->is_open());
    EXPECT_TRUE(monitor->is_alive());
}

TEST_F(COMMonitor, ClosedWhenTheApplicationIsGone) {
    auto monitor = illustrator();
    ASSERT_EQ(monitor->launch().status, "ok");
    ASSERT_TRUE(monitor->pid);
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*monitor->pid), 10));
    EXPECT_FALSE(monitor->is_open()) << log.text();
    EXPECT_FALSE(monitor->is_alive()) << log.text();
}

// How is_open answers while the application fails the question.
TEST_F(COMMonitor, AnswersWhileTheApplicationFailsTheQuestion) {
    auto monitor = illustrator();
    ASSERT_EQ(monitor->launch().status, "ok");
    struct Case {
        const char* control;
        bool open;
    };
    for (const Case& c : {Case{"list_error=0x80010001", true},   // call rejected: busy
                          Case{"list_error=0x80020009", true},   // exception inside the application
                          Case{"list_error=0x80004005", true},   // any other failure
                          Case{"list_error=0x800706BA", false},  // the server is gone
                          Case{"fullname_type=int", false},      // an answer of the wrong type
                          Case{"", true}}) {
        log.control(c.control);
        EXPECT_EQ(monitor->is_open(), c.open) << c.control;
    }
}

TEST_F(COMMonitor, CreationWaitsWhileTheApplicationIsBusy) {
    log.control("create_busy=2");
    auto monitor = illustrator();
    EXPECT_EQ(monitor->launch().status, "ok") << log.text();
    EXPECT_EQ(log.count("CreateInstance"), 3u) << log.text();
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{1.0, 1.0}));
}

TEST_F(COMMonitor, CreationBusyFifteenTimesIsAGeneralFailure) {
    log.control("create_busy=100");
    auto monitor = illustrator();
    LaunchResult result = monitor->launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    EXPECT_EQ(log.count("CreateInstance"), 15u);
    EXPECT_EQ(sleeper.pauses, std::vector<double>(15, 1.0));
    EXPECT_FALSE(log.contains("Open(" + path() + ")"));
}

TEST_F(COMMonitor, OtherCreationFailuresReachTheCaller) {
    log.control("create_error=0x80004005");
    auto monitor = illustrator();
    EXPECT_THROW(monitor->launch(), tessark::win32::com::ComError);
    EXPECT_EQ(log.count("CreateInstance"), 1u);
}

TEST_F(COMMonitor, OpeningRetriesOnEveryFailure) {
    log.control("open_fail=3");
    auto monitor = illustrator();
    EXPECT_EQ(monitor->launch().status, "ok");
    EXPECT_EQ(log.count("Open(" + path() + ")"), 4u);
    EXPECT_EQ(sleeper.pauses, std::vector<double>(3, 1.0));
    EXPECT_TRUE(monitor->is_open());
}

TEST_F(COMMonitor, OpeningThatKeepsFailingReportsTheLastFailure) {
    struct Case {
        const char* control;
        Json data;
    };
    const Json exception{{"winerror", static_cast<int>(0x80020009)},
                         {"info", {{"source", "illustrator"}, {"description", "The document could not be opened."},
                                   {"scode", static_cast<int>(0x80004005)}}}};
    for (const Case& c : {Case{"open_fail=100", exception},
                          Case{"open_fail=100;open_error=0x80010001",
                               Json{{"winerror", static_cast<int>(0x80010001)}, {"info", nullptr}}},
                          Case{"open_missing=100", Json{{"info", "Illustrator.Application has no member Open"}}}}) {
        SCOPED_TRACE(c.control);
        log.control(c.control);
        sleeper.pauses.clear();
        auto monitor = illustrator();
        LaunchResult result = monitor->launch();
        EXPECT_EQ(result.status, "error");
        EXPECT_EQ(result.details, std::optional<std::string>("open_document_failed"));
        EXPECT_EQ(result.data, c.data);
        EXPECT_EQ(sleeper.pauses, std::vector<double>(15, 1.0)) << "a pause after every failure, the last included";
    }
}

TEST_F(COMMonitor, NoWindowStillLaunchesAfterTenLookups) {
    LogCapture logs;
    ComServer quiet(scene, log, "Illustrator.Application", com_app_copy(scene, "Quiet/Illustrator.exe"),
                    "class=TkNotIllustrator");
    auto monitor = illustrator();
    EXPECT_EQ(monitor->launch().status, "ok");
    EXPECT_EQ(sleeper.pauses, std::vector<double>(10, 1.0));
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"Could not find a window."});
    EXPECT_FALSE(monitor->pid);
}

// InDesign and Photoshop through the editors table: the same monitor with their own ProgIDs
// and window classes.
TEST_F(COMMonitor, InDesignAndPhotoshopRows) {
    struct Row {
        const char* key;
        const char* progid;
        const char* program;
        const char* monitor;
        const char* document;
    };
    for (const Row& row : {Row{"InDesign.exe", "InDesign.Application", "InDesign.exe", "indesign.EditorProcess",
                               "Flyer.tkindd"},
                           Row{"Photoshop.exe", "Photoshop.Application", "Photoshop.exe", "photoshop.EditorProcess",
                               "Photo.tkpsd"}}) {
        SCOPED_TRACE(row.key);
        LogCapture logs;
        fs::path program = com_app_copy(scene, row.program);
        ComServer app(scene, log, row.progid, program);
        auto& settings = adapter.settings_by_key[ed::editor_settings_key(ed::editor_extension(row.document))];
        settings.user["Editor"] = std::string(row.key);
        settings.user["Executable"] = "C:\\ignored.exe";
        fs::path path = scene.document(row.document);
        auto document = make_document(path);
        EXPECT_EQ(ed::launch_editor(*document, adapter, services).status, "ok") << log.text();
        ASSERT_TRUE(document->editor_process);
        EXPECT_EQ(document->editor_process->class_name(), row.monitor);
        EXPECT_TRUE(log.contains("Open(" + tessark::unicode::path_to_utf8(path) + ")"));
        EXPECT_TRUE(document->editor_process->is_open());
        EXPECT_TRUE(logs.warnings().empty()) << logs.text();
    }
}

}  // namespace
