// OneNote's monitor against the stand-in COM application copied as ONENOTE.EXE: started with the
// section by the monitor, it registers itself as the server of OneNote's automation class and
// lists its open sections in the notebook hierarchy; OneNote's type library is written and
// registered by the test. A second start hands the section to the running instance, as OneNote
// does.
#include <gtest/gtest.h>

#include "win32_editors/com_test_support.h"
#include "win32_editors/editor_test_support.h"

#include "tessark/docs/onenote_hierarchy.h"
#include "tessark/base/util/unicode.h"
#include "win32/com/apartment.h"
#include "win32/editors/onenote.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::LaunchResult;
using namespace tessark::test::editors;

// Each test builds the monitor over the same document, settings adapter and services. Members are
// built in declaration order, so the COM apartment comes up before everything else and goes last.
// The scene exists before the adapter, log and document path that are taken from it.
class OneNoteMonitor : public ::testing::Test {
public:
    OneNoteMonitor() : adapter(scene.folder() / "adapter"), log(scene), doc_path(scene.document("Plan.one")) {
        doc = make_document(doc_path);
        services.sleeper = &sleeper;
        sleeper.on_pause = [this] {
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
    }

    // OneNote of the given generation, its class registered and its type library in place.
    void install(bool onenote_2010 = false, bool with_library = true) {
        program = com_app_copy(scene, "ONENOTE.EXE", onenote_2010);
        server.emplace(scene, log, onenote_2010 ? "OneNote.Application.14" : "OneNote.Application.15", program,
                       onenote_2010 ? "schema=2010" : "");
        scene.editor_options(server->options());
        // The type library is optional so the unsupported-version case can run without it; the
        // monitor then refuses before starting anything.
        if (with_library) library.emplace(scene.folder());
    }
    // Needs install() first, since that sets the program path the monitor starts.
    std::unique_ptr<ed::onenote::EditorProcess> monitor() {
        return std::make_unique<ed::onenote::EditorProcess>(*doc, adapter, program, services);
    }

    tessark::win32::com::Apartment com;
    EditorScene scene;
    SettingsAdapter adapter;
    CallLog log;
    fs::path doc_path;
    fs::path program;
    std::optional<ComServer> server;
    std::optional<OneNoteTypeLibrary> library;
    std::unique_ptr<tessark::Document> doc;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    bool seen_open = false;
};

// Launch, one hierarchy question per is_open, then the section closed with OneNote still running,
// then OneNote gone, at which point the hierarchy is no longer asked at all.
TEST_F(OneNoteMonitor, SectionSeenInTheHierarchyUntilClosedOrOneNoteEnds) {
    install();
    LogCapture logs;
    auto onenote = monitor();
    LaunchResult result = onenote->launch();
    ASSERT_EQ(result.status, "ok") << logs.text() << log.text();
    // The class name ends in 15 while the version reported is 16.0; the test pins both.
    EXPECT_EQ(onenote->version, 16.0);
    EXPECT_EQ(onenote->app_name, "OneNote.Application.15");
    EXPECT_EQ(onenote->ns, tessark::onenote::NAMESPACE_2013);
    EXPECT_FALSE(onenote->was_running_before);
    ASSERT_TRUE(onenote->pid);
    EXPECT_TRUE(logs.contains("onenote.EditorProcess#find_process() -> True [pid=" + std::to_string(*onenote->pid) +
                              "]."));
    EXPECT_TRUE(logs.contains("onenote.EditorProcess#find_doc_process() -> True"));
    EXPECT_TRUE(log.contains("GetHierarchy(, 3)")) << log.text();

    // Clearing the recorded launch pauses leaves only those of the single is_open call below,
    // which must be exactly one 0.2 s pause.
    sleeper.pauses.clear();
    EXPECT_TRUE(onenote->is_open());
    EXPECT_EQ(sleeper.pauses, std::vector<double>{0.2}) << "a pause before every hierarchy question";
    EXPECT_TRUE(onenote->is_alive());

    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(onenote->is_open());
    EXPECT_TRUE(onenote->is_alive());

    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*onenote->pid), 10));
    EXPECT_FALSE(onenote->is_alive());
    // The count is taken after is_alive has seen the exit, so an unchanged count proves is_open
    // answered without a COM call.
    std::size_t questions = log.count("GetHierarchy(, 3)");
    EXPECT_FALSE(onenote->is_open());
    EXPECT_EQ(log.count("GetHierarchy(, 3)"), questions) << "OneNote gone: not asked";
}

// After a successful launch, a failing or unreadable hierarchy answer keeps the section counted as
// open through is_open. doc_in_open_files(false) still reports it not listed for each of the three
// failures.
TEST_F(OneNoteMonitor, FailedQuestionsCountAsOpenAfterTheLaunchButNotDuringIt) {
    install();
    auto onenote = monitor();
    ASSERT_EQ(onenote->launch().status, "ok");
    for (const char* control : {"hierarchy_error=0x80010001", "hierarchy_error=0x80020009", "hierarchy=broken"}) {
        log.control(control);
        EXPECT_TRUE(onenote->is_open()) << control;
        EXPECT_FALSE(onenote->doc_in_open_files(false)) << control;
    }
}

TEST_F(OneNoteMonitor, SectionNeverListedTimesOut) {
    install();
    scene.editor_options(server->options() + ";mode=never");
    sleeper.on_pause = nullptr;
    auto onenote = monitor();
    LaunchResult result = onenote->launch();
    EXPECT_EQ(result.details, std::optional<std::string>("document_open_timeout"));
    EXPECT_EQ(log.count("GetHierarchy(, 3)"), 10u);
}

TEST_F(OneNoteMonitor, AlreadyRunningOneNoteTakesTheSectionAndBecomesTheWatchedProcess) {
    install();
    DWORD running = scene.start(program, server->options());
    // Polls up to 5 s (100 × 50 ms) for the running instance's frame window, so the monitor meets
    // it already up.
    for (int i = 0; i < 100 && !FindWindowW(L"Framework::CFrame", nullptr); ++i) Sleep(50);
    LogCapture logs;
    auto onenote = monitor();
    ASSERT_EQ(onenote->launch().status, "ok") << logs.text() << log.text();
    EXPECT_TRUE(onenote->was_running_before);
    // The watched pid is the instance that was running, not the short-lived one the monitor
    // started, which only hands the path over.
    EXPECT_EQ(onenote->pid, std::optional<long>(running));
    EXPECT_TRUE(log.contains("HandedOver(" + tessark::unicode::path_to_utf8(doc_path) + ")")) << log.text();
    EXPECT_TRUE(onenote->is_open());
}

// With the 2010 class, both the version and the XML namespace follow the older generation.
TEST_F(OneNoteMonitor, OneNote2010UsesItsOwnClassAndSchema) {
    install(true);
    auto onenote = monitor();
    LaunchResult result = onenote->launch();
    ASSERT_EQ(result.status, "ok") << log.text();
    EXPECT_EQ(onenote->version, 14.0);
    EXPECT_EQ(onenote->app_name, "OneNote.Application.14");
    EXPECT_EQ(onenote->ns, tessark::onenote::NAMESPACE_2010);
    EXPECT_TRUE(onenote->is_open());
}

// Without the type library the launch fails before any process starts. It shows a single
// "Unsupported version" alert naming the detected version and logs a line starting with the
// typelib error; rfind at position 0 is a prefix test.
TEST_F(OneNoteMonitor, WithoutTheTypeLibraryTheVersionIsNotSupported) {
    install(false, false);
    LogCapture logs;
    auto onenote = monitor();
    LaunchResult result = onenote->launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    ASSERT_EQ(adapter.of_kind("alert").size(), 1u);
    EXPECT_EQ(adapter.of_kind("alert")[0].title, "Unsupported version");
    EXPECT_EQ(adapter.of_kind("alert")[0].message,
              "This version of OneNote is currently not supported.\nDetected version: 16.0");
    EXPECT_TRUE(scene.running_editors().empty()) << "nothing was started";
    bool logged = false;
    for (const auto& line : logs.messages()) logged |= line.rfind("Error getting typelib module.", 0) == 0;
    EXPECT_TRUE(logged);
}

// Whole versions keep one decimal place, so 16.0 is not shown as 16.
TEST(OneNoteVersion, ShownWithItsFraction) {
    EXPECT_EQ(ed::onenote::version_text(16.0), "16.0");
    EXPECT_EQ(ed::onenote::version_text(14.0), "14.0");
    EXPECT_EQ(ed::onenote::version_text(15.5), "15.5");
}

}  // namespace
