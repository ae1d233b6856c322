// The macOS application's event handling on a real Controller: requests from URL events and
// opened files, the document list in the popover, the synchronisation pass on its background
// thread with the busy animation, the quit check, and the page's and menu's commands.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/test_doubles.h"
#include "darwin/scripted_desktop.h"
#include "darwin/shell.h"
#include "darwin/status_animation.h"
#include "tessark/flow/controller.h"
#include "tessark/docs/document.h"
#include "tessark/base/log.h"

namespace tessark::darwin {
namespace {

namespace fs = std::filesystem;

// A monitor whose answers the test controls; is_open may hold the pass until released.
class HeldMonitor : public EditorProcess {
public:
    bool is_open() override {
        std::unique_lock guard(mutex);
        ++calls;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        if (fail) throw std::runtime_error("monitor broke");
        return open;
    }
    void release() {
        std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    }
    bool wait_calls(int n) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return calls >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool released = true;
    bool open = true;
    bool fail = false;
};

struct Delegate : ::testing::Test {
    Delegate() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Delegate() override {
        shell.reset();
        fs::remove_all(root);
    }
    // A document saved in the store before the controller starts.
    void stored(const std::string& checksum, const std::string& name, Json extra = Json::object()) {
        const fs::path folder = root / "Documents" / checksum;
        fs::create_directories(folder);
        std::ofstream(folder / name) << "content";
        Json metadata = {{"checksum", checksum}, {"basename", name}, {"synced_at", 1706711101.0}};
        for (auto& [key, value] : extra.items()) metadata[key] = value;
        std::ofstream(folder / "metadata.json") << metadata.dump();
    }
    Shell& start() {
        shell = std::make_unique<Shell>(desktop, main, root, clock, sleeper);
        return *shell;
    }
    AppDelegate& delegate() { return shell->delegate; }
    void finish_pass() {
        ASSERT_TRUE(main.pump_until([&] { return !delegate().is_syncing; }));
        delegate().join_pass();
        main.pump();
    }

    fs::path root = fs::temp_directory_path() / ("tk-darwin-delegate-" + tessark::test::random_id());
    test::PumpedMainThread main;
    test::ScriptedDesktop desktop;
    test::RecordingSleeper sleeper;
    test::FixedClock clock;
    std::unique_ptr<Shell> shell;
};

TEST_F(Delegate, UrlEventAndOpenedFileReachTheController) {
    start();
    // The token is the text after the URL's last ":"; this one cannot be read, which the
    // controller reports as broken metadata.
    delegate().handleEvent("tk:not-a-token");
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.title, "Unexpected error");
    EXPECT_EQ(desktop.alerts[0].request.message, "Broken document metadata.");

    EXPECT_FALSE(delegate().application_openFile((root / "missing.doz").string()));
    EXPECT_EQ(desktop.alerts.size(), 2u);
}

TEST_F(Delegate, DocumentListIsRebuiltOnlyWhenTheChecksumsChange) {
    stored("bbb", "Second.pdf");
    stored("aaa", "First <1>.docx");
    start();
    delegate().updateDocuments();
    finish_pass();
    ASSERT_EQ(desktop.page_scripts.size(), 1u);
    const std::string& script = desktop.page_scripts[0];
    EXPECT_LT(script.find("First \\u0026lt;1\\u0026gt;.docx"), script.find("Second.pdf"));
    EXPECT_NE(script.find("data-docid=\\\"1\\\""), std::string::npos);
    EXPECT_EQ(delegate().docs_in_webview, (std::vector<std::string>{"aaa", "bbb"}));

    delegate().updateDocuments();
    finish_pass();
    EXPECT_EQ(desktop.page_scripts.size(), 1u);

    stored("ccc", "Third.txt");
    delegate().tk_controller().store.load();
    delegate().updateDocuments();
    finish_pass();
    ASSERT_EQ(desktop.page_scripts.size(), 2u);
    EXPECT_NE(desktop.page_scripts[1].find("Third.txt"), std::string::npos);
}

TEST_F(Delegate, QuitAsksOnlyWhileDocumentsAreTracked) {
    start();
    EXPECT_TRUE(delegate().applicationShouldTerminate());
    EXPECT_TRUE(desktop.alerts.empty());
    shell.reset();

    stored("aaa", "Report.docx");
    start();
    desktop.alert_answers.push_back(AlertAnswer{0, ""});
    EXPECT_FALSE(delegate().applicationShouldTerminate());
    ASSERT_EQ(desktop.alerts.size(), 1u);
    const auto& request = desktop.alerts[0].request;
    EXPECT_EQ(request.title, "Really quit?");
    EXPECT_EQ(request.message, "You still have open documents tracked by Tessark.\nIf you quit Tessark now, changes "
                               "to these documents won't be saved on the server.");
    EXPECT_EQ(request.buttons, (std::vector<std::string>{"Cancel", "Quit"}));
    EXPECT_EQ(request.style, AlertStyle::warning);
    EXPECT_EQ(desktop.popover_hidden, std::vector<bool>{false});

    desktop.alert_answers.push_back(AlertAnswer{1, ""});
    EXPECT_TRUE(delegate().applicationShouldTerminate());
    finish_pass();
}

TEST_F(Delegate, OnePassAtATimeOnItsOwnThread) {
    stored("aaa", "Report.docx");
    start();
    auto monitor = new HeldMonitor;
    monitor->released = false;
    delegate().tk_controller().documents()[0]->editor_process.reset(monitor);

    delegate().updateDocuments();
    ASSERT_TRUE(monitor->wait_calls(1));
    EXPECT_TRUE(delegate().is_syncing);
    // A tick while the pass works starts no second pass; the main thread is not held up.
    delegate().updateDocuments();
    delegate().updateDocuments();
    monitor->release();
    finish_pass();
    EXPECT_EQ(monitor->calls, 1);
    EXPECT_FALSE(delegate().is_syncing);

    delegate().updateDocuments();
    finish_pass();
    EXPECT_EQ(monitor->calls, 2);
}

TEST_F(Delegate, AFailedPassDoesNotStopLaterPasses) {
    stored("aaa", "Report.docx");
    start();
    auto monitor = new HeldMonitor;
    monitor->fail = true;
    delegate().tk_controller().documents()[0]->editor_process.reset(monitor);
    delegate().updateDocuments();
    finish_pass();
    EXPECT_FALSE(delegate().is_syncing);
    monitor->fail = false;
    delegate().updateDocuments();
    finish_pass();
    EXPECT_EQ(monitor->calls, 2);
}

TEST_F(Delegate, PassWithAClosedDocumentAnimatesAndAsksOnTheMainThread) {
    // The document's editor has closed it; its server cannot be reached, so the pass ends in
    // dialogs, all of which the main thread shows while the pass waits.
    stored("aaa", "Report.docx",
           {{"action", "checkout"}, {"url", "http://127.0.0.1:9/doc"}, {"jwt", "x.y.z"}, {"synced_at", 0.0}});
    start();
    auto monitor = new HeldMonitor;
    monitor->open = false;
    delegate().tk_controller().documents()[0]->editor_process.reset(monitor);
    desktop.default_button = 1;  // "Cancel" / "No" wherever asked
    delegate().updateDocuments();
    finish_pass();
    // The animation runs its cycle out; its images arrive on the main thread.
    ASSERT_TRUE(main.pump_until([&] { return !desktop.status_images.empty() && desktop.status_images.back() == "StatusIcon"; }));
    shell->status.join();

    EXPECT_FALSE(desktop.alerts.empty());
    for (auto id : desktop.calling_threads) EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_GE(desktop.status_images.size(), 2u);
    EXPECT_EQ(desktop.status_images.front(), "StatusIcon01");
    EXPECT_EQ(desktop.status_images.back(), "StatusIcon");
    EXPECT_EQ(desktop.status_images[desktop.status_images.size() - 2], "StatusIcon00");
}

TEST_F(Delegate, PageAndMenuCommands) {
    stored("aaa", "Report.docx");
    start();
    // A notification's click opens its address.
    delegate().userNotificationCenter_didActivateNotification("Upload", {{"url", "https://dms/doc"}});
    EXPECT_EQ(desktop.opened_urls, std::vector<std::string>{"https://dms/doc"});

    // Reopening from the list: no application for ".docx" here, so the controller reports it.
    delegate().editDocument("0");
    EXPECT_EQ(desktop.popover_hidden, std::vector<bool>{false});
    ASSERT_EQ(desktop.alerts.size(), 1u);
    delegate().editDocument("7");
    delegate().editDocument("x");
    EXPECT_EQ(desktop.alerts.size(), 1u);

    delegate().revealDataFolder();
    EXPECT_EQ(desktop.opened_with.back(), std::make_pair(root, std::string("com.apple.finder")));
    delegate().showAboutPanel();
    EXPECT_EQ(desktop.about_panels, 1);
    EXPECT_EQ(desktop.self_activations, 2);
    delegate().quit();
    EXPECT_EQ(desktop.terminations, 1);

    delegate().guarded("menu action", [] { throw std::runtime_error("boom"); });
    EXPECT_EQ(desktop.alerts.back().request.title, "An error occured");
    EXPECT_NE(desktop.alerts.back().request.message.find("boom"), std::string::npos);
    EXPECT_EQ(desktop.alerts.back().request.buttons, std::vector<std::string>{"Ok"});
}

TEST(StatusAnimationFrames, StopDuringFrameSevenFinishesTheCycle) {
    test::ScriptedDesktop desktop;
    test::RecordingSleeper sleeper;
    StatusAnimation animation(desktop, sleeper);
    sleeper.on_sleep = [&](double) {
        if (desktop.status_images.back() == "StatusIcon07") animation.stopAnimating();
    };
    animation.isRunning = true;
    animation.runAnimation();
    std::vector<std::string> expected;
    for (int frame = 1; frame <= 14; ++frame) expected.push_back(status_frame_image(frame));
    expected.push_back("StatusIcon00");
    expected.push_back("StatusIcon");
    EXPECT_EQ(desktop.status_images, expected);
    EXPECT_DOUBLE_EQ(sleeper.pauses[0], 0.1);
}

TEST(StatusAnimationFrames, StartWhileFinishingKeepsOneAnimation) {
    test::ScriptedDesktop desktop;
    test::RecordingSleeper sleeper;
    StatusAnimation animation(desktop, sleeper);
    std::atomic<int> restarts{0};
    sleeper.on_sleep = [&](double) {
        if (desktop.status_images.size() == 3) animation.stopAnimating();
        if (desktop.status_images.size() == 5 && restarts++ == 0) animation.startAnimating();
        if (desktop.status_images.size() == 20) animation.stopAnimating();
    };
    animation.startAnimating();
    animation.join();
    // One sequence of frames without repeats from a second animation, back to the base image.
    const auto& images = desktop.status_images;
    for (std::size_t i = 0; i + 1 < images.size() - 1; ++i)
        EXPECT_EQ(images[i + 1], status_frame_image((int(i) + 2) % 15)) << i;
    EXPECT_EQ(images.back(), "StatusIcon");
}

}  // namespace
}  // namespace tessark::darwin
