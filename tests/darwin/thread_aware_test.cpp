// Carrying adapter and desktop calls to the main thread: a real second thread calls, the main
// thread (the test, pumping its queue) runs the call, and the caller gets the result or the
// failure back; operations that wait by themselves stay on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/test_doubles.h"
#include "darwin/main_thread_desktop.h"
#include "darwin/os_adapter.h"
#include "darwin/scripted_desktop.h"
#include "darwin/thread_aware_os_adapter.h"
#include "support/scripted_adapter.h"
#include "tessark/docs/document.h"

namespace tessark::darwin {
namespace {

using namespace std::chrono_literals;

struct Carried : ::testing::Test {
    test::PumpedMainThread main;
    test::ScriptedDesktop desktop;
    test::RecordingSleeper sleeper;
    test::FixedClock clock;
    std::filesystem::path data_dir = std::filesystem::temp_directory_path() / ("tk-darwin-carry-" + tessark::test::random_id());
    OSAdapter adapter{desktop, desktop, data_dir, clock, sleeper};
    ThreadAwareOSAdapter carried{adapter, main};
};

TEST_F(Carried, SecondThreadWaitsForTheMainThreadAndGetsTheAnswer) {
    desktop.alert_answers.push_back(AlertAnswer{1, ""});
    std::atomic<bool> returned{false};
    auto answer = std::async(std::launch::async, [&] {
        bool yes = carried.prompt("Cancel checkout?", "Really?", "Yes", "No");
        returned = true;
        return yes;
    });
    // Nothing runs until the main thread pumps: the caller is still waiting.
    ASSERT_TRUE(main.wait_queued(10));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(desktop.alerts.empty());

    main.pump();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(answer.get());  // the second button
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.buttons, (std::vector<std::string>{"Yes", "No"}));
    ASSERT_EQ(desktop.calling_threads.size(), 1u);
    EXPECT_EQ(desktop.calling_threads[0], std::this_thread::get_id());
}

TEST_F(Carried, MainThreadCallsRunAtOnce) {
    carried.alert("Title", "Message");
    EXPECT_EQ(main.queued(), 0u);
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.buttons, std::vector<std::string>{"OK"});
}

TEST_F(Carried, FailureOnTheMainThreadReachesTheCaller) {
    tessark::test::ScriptedAdapter failing(data_dir / "scripted");
    failing.on_launch_viewer = [](Document&) { throw std::runtime_error("no viewer"); };
    ThreadAwareOSAdapter wrapped(failing, main);
    Document doc(data_dir / "x.pdf", Metadata::object());
    auto call = std::async(std::launch::async, [&] { wrapped.launch_viewer(doc); });
    ASSERT_TRUE(main.pump_until([&] { return call.wait_for(0s) == std::future_status::ready; }));
    EXPECT_THROW(call.get(), std::runtime_error);
}

TEST_F(Carried, WaitingOperationsStayOnTheCallingThread) {
    // The editor's launch waits for the document and the check-in question is followed by the
    // check-in: both run on the calling thread, and only their desktop calls, one by one, on
    // the main thread, which is free while the caller waits.
    MainThreadDesktop any_thread(desktop, main);
    OSAdapter split(desktop, any_thread, data_dir, clock, sleeper);
    ThreadAwareOSAdapter wrapped(split, main);
    desktop.defaults = Json::parse(R"({"Editors": {".sketch": {"Editor": "PIDEditorProcess",
                                      "Executable": "/Applications/Viewer.app"}}})");
    desktop.add_application("com.example.Viewer", "Viewer", "/Applications/Viewer.app", 77);
    desktop.alert_answers.push_back(AlertAnswer{1, ""});  // "No"
    std::vector<std::thread::id> waited_on;
    sleeper.on_sleep = [&](double) { waited_on.push_back(std::this_thread::get_id()); };
    Document doc(data_dir / "Drawing.sketch", Metadata::object());

    auto call = std::async(std::launch::async, [&] {
        const LaunchResult launched = wrapped.launch_editor(doc);
        const bool checked_in = wrapped.checkin_dialog(doc);
        return std::make_pair(launched, checked_in);
    });
    ASSERT_TRUE(main.pump_until([&] { return call.wait_for(0s) == std::future_status::ready; }));
    const auto [launched, checked_in] = call.get();
    EXPECT_EQ(launched.details, std::optional<std::string>("document_open_timeout"));
    EXPECT_FALSE(checked_in);
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.buttons, (std::vector<std::string>{"Yes", "No"}));
    // Fifteen looks at the open files, fourteen waits between them, none on the main thread.
    EXPECT_EQ(waited_on.size(), 14u);
    for (auto id : waited_on) EXPECT_NE(id, std::this_thread::get_id());
    for (auto id : desktop.calling_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Carried, DesktopCallsOfOtherThreadsRunOnTheMainThread) {
    MainThreadDesktop any_thread(desktop, main);
    desktop.running.push_back(RunningApplication{"com.apple.Preview", "/Applications/Preview.app", 42});
    auto listed = std::async(std::launch::async, [&] {
        auto apps = any_thread.running_applications();
        any_thread.set_status_image("StatusIcon03");
        return apps.size();
    });
    ASSERT_TRUE(main.pump_until([&] { return listed.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(listed.get(), 1u);
    main.pump();  // the image is queued without waiting
    for (auto id : desktop.calling_threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(desktop.status_images, std::vector<std::string>{"StatusIcon03"});
}

}  // namespace
}  // namespace tessark::darwin
