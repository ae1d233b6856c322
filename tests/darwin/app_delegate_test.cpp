// The macOS application's event handling on a real Controller: requests from URL events and
// opened files, the document list in the popover, the synchronisation pass on its background
// thread with the busy animation, the quit check, and the page's and menu's commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "support/test_doubles.h"
#include "darwin/scripted_desktop.h"
#include "darwin/shell.h"
#include "support/zip_reader.h"
#include "tessark/base/util/unicode.h"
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

// A server that takes connections and never answers until released: a pass that reaches it
// waits for the network.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket");
        port = ntohs(address.sin_port);
        accepting_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0) return;
                std::lock_guard guard(mutex_);
                connections_.push_back(connection);
                changed_.notify_all();
            }
        });
    }
    ~SilentServer() { release(); }
    bool wait_connection() {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return !connections_.empty(); });
    }
    // Drops every connection and stops listening: the waiting client fails at once.
    void release() {
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        ::close(listener_);
        listener_ = -1;
        std::lock_guard guard(mutex_);
        for (int connection : connections_) ::close(connection);
    }
    int port = 0;

private:
    int listener_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> connections_;
    std::thread accepting_;
};

// Answers of the system given later (an opened file, the quit check), as the tests see them.
struct Replies {
    std::vector<bool> answers;
    Reply reply() {
        return [this](bool answer) { answers.push_back(answer); };
    }
};

struct Delegate : ::testing::Test {
    Delegate() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Delegate() override {
        if (shell) settle();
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
    // Runs the main thread until the work thread has nothing left to do, and then what it
    // handed over.
    // Until neither thread has work left: a job of the work thread may post to the main thread,
    // and a main-thread task may queue work again (Quit: the pass, the question, the close).
    void settle() {
        ASSERT_TRUE(main.pump_until([&] { return !delegate().work().busy() && main.queued() == 0; }));
    }
    void finish_pass() {
        settle();
        EXPECT_FALSE(delegate().is_syncing);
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
    settle();
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.title, "Unexpected error");
    EXPECT_EQ(desktop.alerts[0].request.message, "Broken document metadata.");

    // The answer to the system comes once the file was handled: no document, so a failure.
    Replies replies;
    delegate().application_openFiles({(root / "missing.doz").string()}, replies.reply());
    EXPECT_TRUE(replies.answers.empty());
    settle();
    EXPECT_EQ(replies.answers, std::vector<bool>{false});
    EXPECT_EQ(desktop.alerts.size(), 2u);
}

TEST_F(Delegate, DocumentListIsRebuiltOnlyWhenTheChecksumsChange) {
    stored("bbb", "Second.pdf");
    stored("aaa", "First <1>.docx");
    start();
    delegate().pageDidLoad();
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
    Replies replies;
    delegate().applicationShouldTerminate(replies.reply());
    settle();
    EXPECT_EQ(replies.answers, std::vector<bool>{true});
    EXPECT_TRUE(desktop.alerts.empty());
    // The work thread took its last job: the application ends without waiting for it.
    EXPECT_TRUE(delegate().work().closed());
    delegate().applicationWillTerminate();
    shell.reset();

    stored("aaa", "Report.docx");
    start();
    replies.answers.clear();
    desktop.alert_answers.push_back(AlertAnswer{0, ""});
    delegate().applicationShouldTerminate(replies.reply());
    settle();
    EXPECT_EQ(replies.answers, std::vector<bool>{false});
    EXPECT_FALSE(delegate().work().closed());
    ASSERT_EQ(desktop.alerts.size(), 1u);
    const auto& request = desktop.alerts[0].request;
    // The words of the announcement at start: how many stay checked out.
    EXPECT_EQ(request.title, "1 document is still checked out to you");
    EXPECT_EQ(request.message, "They stay checked out and locked on the server until you check them in or release "
                               "them from Tessark's list of documents. Quit anyway?");
    EXPECT_EQ(request.buttons, (std::vector<std::string>{"Cancel", "Quit"}));
    EXPECT_EQ(request.style, AlertStyle::warning);
    EXPECT_EQ(desktop.popover_hidden, std::vector<bool>{false});

    // Cancelled, the application goes on: a tick starts passes again.
    delegate().updateDocuments();
    finish_pass();

    desktop.alert_answers.push_back(AlertAnswer{1, ""});
    delegate().applicationShouldTerminate(replies.reply());
    settle();
    EXPECT_EQ(replies.answers, (std::vector<bool>{false, true}));
    EXPECT_TRUE(delegate().work().closed());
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
    settle();
    ASSERT_EQ(desktop.alerts.size(), 1u);
    delegate().editDocument("7");
    delegate().editDocument("x");
    settle();
    EXPECT_EQ(desktop.alerts.size(), 1u);

    // A click outside the open popover closes it and brings the previous application back.
    desktop.popover_hidden.clear();
    delegate().popoverClickedOutside();
    EXPECT_EQ(desktop.popover_hidden, std::vector<bool>{true});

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

// A document that no editor holds: its row is marked and offers Check in... and Discard
// changes and release besides Edit; one its editor holds offers Edit only. The buttons run the
// controller's entries on the work thread, their questions on the main thread.
TEST_F(Delegate, RestingDocumentRowsOfferCheckInAndDiscard) {
    // The server of both cannot be reached: a confirmed entry ends in the connection question.
    const Json token = {{"action", "checkout"}, {"url", "http://127.0.0.1:9/doc"}, {"jwt", "x.y.z"}};
    stored("aaa", "Resting.txt", token);
    stored("bbb", "Editing.txt", token);
    start();
    auto monitor = new HeldMonitor;  // open, never closed
    for (const auto& doc : delegate().tk_controller().documents())
        if (doc->basename() == "Editing.txt") doc->editor_process.reset(monitor);
    delegate().updateDocuments();
    finish_pass();
    delegate().pageDidLoad();
    ASSERT_FALSE(desktop.page_scripts.empty());
    // The fragment the script hands to the page (a script string literal, which JSON reads).
    const std::string script = desktop.page_scripts.back();
    const std::string prefix = "updateDocuments(";
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    const std::string page =
        Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2)).get<std::string>();
    auto row_of = [&](const std::string& name) {
        const auto at = page.find(name);
        if (at == std::string::npos) return std::string();
        const auto start_at = page.rfind("<li", at);
        return page.substr(start_at, page.find("</li>", at) - start_at);
    };
    const std::string resting = row_of("Resting.txt"), editing = row_of("Editing.txt");
    ASSERT_FALSE(resting.empty()) << page;
    EXPECT_NE(resting.find("class=\"row resting\""), std::string::npos) << resting;
    EXPECT_NE(resting.find("Not open, still checked out"), std::string::npos) << resting;
    EXPECT_NE(resting.find("checkin-button"), std::string::npos);
    EXPECT_NE(resting.find("discard-button"), std::string::npos);
    ASSERT_FALSE(editing.empty()) << page;
    EXPECT_EQ(editing.find("Not open"), std::string::npos) << editing;
    EXPECT_EQ(editing.find("checkin-button"), std::string::npos);
    EXPECT_EQ(editing.find("discard-button"), std::string::npos);

    std::size_t resting_position = 0;
    const auto docs = delegate().tk_controller().documents();
    while (docs[resting_position]->basename() != "Resting.txt") ++resting_position;
    const std::string position = std::to_string(resting_position);

    // Discard: the question first; "Cancel" keeps the document.
    desktop.alerts.clear();
    desktop.alert_answers.push_back(AlertAnswer{1, ""});  // Cancel
    delegate().documentAction(position, "discard");
    settle();
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.title, "Discard changes and release?");
    EXPECT_EQ(delegate().tk_controller().documents().size(), 2u);

    // Confirmed, the cancel of the checkout meets no server: the connection question, then the
    // document stays in work.
    desktop.alerts.clear();
    desktop.alert_answers.push_back(AlertAnswer{0, ""});  // OK
    desktop.default_button = 1;                          // "Cancel" wherever asked after
    delegate().documentAction(position, "discard");
    settle();
    ASSERT_GE(desktop.alerts.size(), 2u);
    EXPECT_EQ(desktop.alerts[0].request.title, "Discard changes and release?");
    EXPECT_EQ(delegate().tk_controller().documents().size(), 2u);
    for (auto id : desktop.calling_threads) EXPECT_EQ(id, std::this_thread::get_id());

    // Check in... uploads the local change first, which meets no server: its connection
    // question. The editor's document cannot be checked in, and an unknown entry does nothing.
    desktop.alerts.clear();
    delegate().documentAction(position, "checkin");
    settle();
    ASSERT_FALSE(desktop.alerts.empty());
    const std::size_t shown = desktop.alerts.size();
    std::size_t editing_position = resting_position == 0 ? 1 : 0;
    delegate().documentAction(std::to_string(editing_position), "checkin");
    delegate().documentAction(position, "unknown");
    settle();
    EXPECT_EQ(desktop.alerts.size(), shown);
    EXPECT_EQ(delegate().tk_controller().documents().size(), 2u);
}

// The menu's report: written by the work thread from the documents in work and the data
// directory's logs, then announced by an alert on the main thread.
TEST_F(Delegate, DiagnosticReportIsWrittenAndItsPlaceShown) {
    stored("aaa", "Report.docx", Json{{"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJlMTIzNDU2"}});
    start();
    delegate().report_dir = root / "reports";
    std::ofstream(root / "debug.log") << "2099-01-01 10:00:00,000 - Tessark - DEBUG - Cookie: __ac=c00kie-d4rw1n\n";
    delegate().createDiagnosticReport();
    settle();
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(root / "reports")) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_FALSE(desktop.alerts.empty());
    EXPECT_EQ(desktop.alerts.back().request.title, "Diagnostic report");
    EXPECT_NE(desktop.alerts.back().request.message.find(unicode::path_to_utf8(reports[0])), std::string::npos)
        << desktop.alerts.back().request.message;
    std::ifstream in(reports[0], std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto entries = tessark::test::read_zip(zip);
    ASSERT_TRUE(entries);
    EXPECT_NE(entries->at("documents.json").find("Report.docx"), std::string::npos);
    EXPECT_NE(entries->at("logs/debug.log").find("Cookie: ***"), std::string::npos) << entries->at("logs/debug.log");
    for (const auto& [name, content] : *entries) {
        EXPECT_EQ(content.find("c00kie-d4rw1n"), std::string::npos) << name;
        EXPECT_EQ(content.find("c2lnbmF0dXJlMTIzNDU2"), std::string::npos) << name;
    }
}

TEST_F(Delegate, MainThreadNeverWaitsForThePassOnASlowServer) {
    // The editor has closed the document, whose server takes the connection and never
    // answers: the pass waits for the network on the work thread.
    SilentServer server;
    stored("aaa", "Report.docx",
           {{"action", "checkout"},
            {"url", "http://127.0.0.1:" + std::to_string(server.port) + "/doc"},
            {"jwt", "x.y.z"},
            {"synced_at", 0.0}});
    start();
    auto monitor = new HeldMonitor;
    monitor->open = false;
    delegate().tk_controller().documents()[0]->editor_process.reset(monitor);
    desktop.default_button = 1;  // "Cancel" / "No" wherever asked, "Quit" in the quit check
    delegate().pageDidLoad();
    delegate().updateDocuments();
    ASSERT_TRUE(server.wait_connection());

    // Meanwhile every event is answered at once on the main thread.
    delegate().handleEvent("tk:not-a-token");
    std::vector<bool> quit;
    bool syncing_at_answer = true;
    delegate().applicationShouldTerminate([&](bool answer) {
        quit.push_back(answer);
        syncing_at_answer = delegate().is_syncing;
    });
    delegate().updateDocuments();  // a tick: no second pass, no waiting
    delegate().editDocument("0");
    EXPECT_TRUE(delegate().is_syncing);
    EXPECT_TRUE(quit.empty());
    EXPECT_TRUE(desktop.alerts.empty());

    // The server lets go; the pass ends in its dialogs, then the link and the quit check run
    // in the order they came, and the answer to quit comes once the work thread is done.
    server.release();
    ASSERT_TRUE(main.pump_until([&] { return !quit.empty(); }, 60));
    settle();
    EXPECT_EQ(quit, std::vector<bool>{true});
    EXPECT_FALSE(syncing_at_answer);
    EXPECT_TRUE(delegate().work().closed());
    std::vector<std::string> titles;
    for (const auto& alert : desktop.alerts) titles.push_back(alert.request.title);
    // The reopening came in after the quit check and still ran before the application ended.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Unexpected error"), titles.end());
    const auto asked = std::find_if(titles.begin(), titles.end(), [](const std::string& title) {
        return title.find("still checked out to you") != std::string::npos;
    });
    ASSERT_NE(asked, titles.end());
    EXPECT_EQ(std::next(asked) == titles.end() ? "" : *std::next(asked), "Unsupported document type");
    for (auto id : desktop.calling_threads) EXPECT_EQ(id, std::this_thread::get_id());

    // After the answer nothing more is taken on.
    const std::size_t shown = desktop.alerts.size();
    delegate().handleEvent("tk:not-a-token");
    settle();
    EXPECT_EQ(desktop.alerts.size(), shown);
    delegate().applicationWillTerminate();
    shell->status.join();
}

TEST_F(Delegate, ListWaitsForThePageAndIsWrittenOnLoad) {
    stored("aaa", "Report.docx");
    start();
    delegate().updateDocuments();
    finish_pass();
    // The page has not loaded yet: the list is kept, not thrown at an empty view.
    EXPECT_TRUE(desktop.page_scripts.empty());
    EXPECT_EQ(delegate().docs_in_webview, std::nullopt);

    delegate().pageDidLoad();
    ASSERT_EQ(desktop.page_scripts.size(), 1u);
    EXPECT_NE(desktop.page_scripts[0].find("Report.docx"), std::string::npos);
    delegate().updateDocuments();
    finish_pass();
    EXPECT_EQ(desktop.page_scripts.size(), 1u);

    // A reloaded page starts empty: the same list is written again.
    delegate().pageDidLoad();
    ASSERT_EQ(desktop.page_scripts.size(), 2u);
    EXPECT_EQ(desktop.page_scripts[1], desktop.page_scripts[0]);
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
