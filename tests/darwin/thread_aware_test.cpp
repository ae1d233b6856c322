// Carrying adapter and desktop calls to the main thread: a real second thread calls, the main
// thread (the test, pumping its queue) runs the call, and the caller gets the result or the
// failure back; the controller lock is set aside while the caller waits.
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
    ControllerLock lock;
    ThreadAwareOSAdapter carried{adapter, main, &lock};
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
    ThreadAwareOSAdapter wrapped(failing, main, nullptr);
    Document doc(data_dir / "x.pdf", Metadata::object());
    auto call = std::async(std::launch::async, [&] { wrapped.launch_viewer(doc); });
    ASSERT_TRUE(main.pump_until([&] { return call.wait_for(0s) == std::future_status::ready; }));
    EXPECT_THROW(call.get(), std::runtime_error);
}

TEST_F(Carried, WaitingCallerSetsTheControllerLockAside) {
    // The pass holds the controller while it works and calls the adapter; while it waits for
    // the main thread, the main thread may take the controller (a request comes in).
    std::atomic<bool> main_took_lock{false};
    desktop.on_alert = [&](const AlertRequest&) { main_took_lock = lock.try_lock(); if (main_took_lock) lock.unlock(); };
    auto pass = std::async(std::launch::async, [&] {
        std::lock_guard hold(lock);
        std::lock_guard hold_again(lock);  // nested holds are set aside together
        carried.alert("Upload failed", "x");
        // Held again afterwards: another thread cannot take it.
        return std::async(std::launch::async, [&] { return lock.try_lock(); }).get();
    });
    ASSERT_TRUE(main.pump_until([&] { return pass.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(main_took_lock);
    EXPECT_FALSE(pass.get());
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST_F(Carried, DesktopCallsOfOtherThreadsRunOnTheMainThread) {
    MainThreadDesktop any_thread(desktop, main, &lock);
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
