// The Windows shell's plumbing with real windows and messages: the window base's message
// dispatch, the retrying post, the sync-tick rule of the message loop (through a fake clock),
// the command-line rules and the hand-over text.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tessark/base/clock.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/application.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/support/ui_helpers.h"
#include "win32/window.h"

namespace tessark::win32 {
namespace {

using test::ui::Capture;

// A clock the test sets by hand: now() and monotonic() both return the same field, so a schedule
// reading either one sees the time the test wrote. The start value of 100.0 is the loop's start
// time in the tick test.
class FakeClock : public Clock {
public:
    double value = 100.0;
    double now() const override { return value; }
    double monotonic() const override { return value; }
};

// Records each requested pause instead of sleeping, so retry and poller tests run at once and can
// compare the exact pause sequence.
class RecordingSleeper : public Sleeper {
public:
    std::vector<double> pauses;
    void sleep(double seconds) override { pauses.push_back(seconds); }
};

// Private messages above WM_APP: the ping's handler records its wparam, and the fail message's
// handler throws.
constexpr UINT WM_TEST_PING = WM_APP + 40;
constexpr UINT WM_TEST_FAIL = WM_APP + 41;

// Every instance registers the two handlers in its constructor; the class name comes from the
// caller so each test can register a class of its own.
class TestWindow : public Window {
public:
    explicit TestWindow(const wchar_t* name) {
        class_name = name;
        // Storing the wparam lets a test check both that the message reached this object and which
        // value it carried.
        on(WM_TEST_PING, [this](WPARAM w, LPARAM) { pings.push_back(static_cast<int>(w)); });
        on(WM_TEST_FAIL, [](WPARAM, LPARAM) -> void { throw std::runtime_error("handler broke"); });
    }
    std::vector<int> pings;
};

// Attaches a capturing log handler for the scope's lifetime and detaches it in the destructor, so
// records from one test never reach the next.
struct CaptureScope {
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
    CaptureScope() { log::add_handler(capture); }
    ~CaptureScope() { log::remove_handler(capture); }
};

TEST(WindowBase, HandledMessagesAnswerZeroAndOthersGoToTheDefaultProcedure) {
    TestWindow window(L"TkTestWindowDispatch");
    window.register_class();
    ASSERT_NE(window.create(WS_OVERLAPPED, 0, 0, 100, 100), nullptr);
    // A message with a handler answers 0 to SendMessageW, and the handler receives wparam 7.
    EXPECT_EQ(SendMessageW(window.hwnd, WM_TEST_PING, 7, 0), 0);
    EXPECT_EQ(window.pings, std::vector<int>{7});
    // No handler: the default procedure's answer comes back unchanged.
    SetWindowTextW(window.hwnd, L"abc");
    EXPECT_EQ(SendMessageW(window.hwnd, WM_GETTEXTLENGTH, 0, 0), 3);
    DestroyWindow(window.hwnd);
}

TEST(WindowBase, AFailingHandlerIsLoggedOnceAndTheNextMessageIsDispatched) {
    CaptureScope scope;
    TestWindow window(L"TkTestWindowFailure");
    window.register_class();
    ASSERT_NE(window.create(WS_OVERLAPPED, 0, 0, 100, 100), nullptr);
    // The throwing handler's exception does not escape into SendMessageW; the send still answers
    // 0.
    EXPECT_EQ(SendMessageW(window.hwnd, WM_TEST_FAIL, 0, 0), 0);
    // Exactly one record is expected, so the failure is logged once and not per frame or per
    // retry.
    ASSERT_EQ(scope.capture->count("Exception in WindowProc callback function"), 1);
    // Each matching record must be at ERROR level and carry the exception text, which includes the
    // thrown message.
    for (const auto& r : scope.capture->records) {
        if (r.message != "Exception in WindowProc callback function") continue;
        EXPECT_EQ(r.level, log::Level::ERROR);
        ASSERT_TRUE(r.extra.exception.has_value());
        EXPECT_NE(r.extra.exception->find("handler broke"), std::string::npos);
    }
    // The window still dispatches after the failure; the next ping is recorded normally.
    SendMessageW(window.hwnd, WM_TEST_PING, 1, 0);
    EXPECT_EQ(window.pings, std::vector<int>{1});
    DestroyWindow(window.hwnd);
}

TEST(WindowBase, AClassOfThisBaseIsRegisteredOncePerProcessAndServesEveryObject) {
    TestWindow first(L"TkTestWindowTwice");
    first.register_class();
    TestWindow second(L"TkTestWindowTwice");
    // The second object asks for a name that this process has already registered with the base's
    // procedure, and that must not throw.
    ASSERT_NO_THROW(second.register_class());
    ASSERT_NE(first.create(WS_OVERLAPPED, 0, 0, 100, 100), nullptr);
    ASSERT_NE(second.create(WS_OVERLAPPED, 0, 0, 100, 100), nullptr);
    // Each window reaches its own object.
    SendMessageW(first.hwnd, WM_TEST_PING, 1, 0);
    SendMessageW(second.hwnd, WM_TEST_PING, 2, 0);
    EXPECT_EQ(first.pings, std::vector<int>{1});
    EXPECT_EQ(second.pings, std::vector<int>{2});
    DestroyWindow(first.hwnd);
    DestroyWindow(second.hwnd);
}

TEST(WindowBase, ANameTakenByAClassOfAnotherProcedureCannotBeRegistered) {
    WNDCLASSEXW foreign{};
    foreign.cbSize = sizeof(foreign);
    // DefWindowProcW is a procedure other than the base's, registered under the very name the
    // TestWindow will ask for.
    foreign.lpfnWndProc = &DefWindowProcW;
    foreign.hInstance = GetModuleHandleW(nullptr);
    foreign.lpszClassName = L"TkTestWindowForeign";
    ASSERT_NE(RegisterClassExW(&foreign), 0);
    TestWindow window(L"TkTestWindowForeign");
    try {
        // Registration must throw here because the name is held by a class with another procedure;
        // the message carries the Win32 error number.
        window.register_class();
        FAIL() << "the registration succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Could not register window class: 1410");
    }
    // Unregistering frees the name for later tests in the same process.
    UnregisterClassW(L"TkTestWindowForeign", GetModuleHandleW(nullptr));
}

// ---- the retrying post --------------------------------------------------------------------------

TEST(RetryingPost, AFullQueueIsRetriedWithDoublingPausesThenRaised) {
    // Each case gives the number of full-queue answers before a success, the pauses expected, and
    // whether the post finally raises.
    struct Case {
        int failures;             // posts answered 1816 before one succeeds
        std::vector<double> pauses;
        bool raises;
    };
    // The pauses start at RETRY_POST_FIRST_PAUSE and double: 0.1, 0.2, 0.4, 0.8, 1.6. Five
    // failures mean five pauses and success on the sixth call; a sixth failure raises with no
    // further pause.
    const std::vector<Case> cases = {
        {0, {}, false},
        {1, {0.1}, false},
        {5, {0.1, 0.2, 0.4, 0.8, 1.6}, false},
        {6, {0.1, 0.2, 0.4, 0.8, 1.6}, true},
    };
    for (const auto& c : cases) {
        RecordingSleeper sleeper;
        int calls = 0;
        // The injected post answers ERROR_QUEUE_FULL for the first c.failures calls and 0
        // (success) after that; calls counts the attempts.
        auto post = [&](HWND, UINT, WPARAM, LPARAM) -> DWORD { return calls++ < c.failures ? ERROR_QUEUE_FULL : 0; };
        bool raised = false;
        try {
            post_message(nullptr, WMAPP_SYNCDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper, post);
        } catch (const std::system_error& error) {
            raised = true;
            // The raised error carries the last Win32 answer, the full-queue code 1816.
            EXPECT_EQ(error.code().value(), 1816);
        }
        EXPECT_EQ(raised, c.raises) << c.failures;
        ASSERT_EQ(sleeper.pauses.size(), c.pauses.size()) << c.failures;
        for (std::size_t i = 0; i < c.pauses.size(); ++i) EXPECT_DOUBLE_EQ(sleeper.pauses[i], c.pauses[i]);
        // A success ends the attempts at failures + 1; when every answer fails there are six
        // attempts, so the post makes at most six.
        EXPECT_EQ(calls, c.raises ? 6 : c.failures + 1);
    }
}

TEST(RetryingPost, OtherErrorsAreRaisedAtOnce) {
    RecordingSleeper sleeper;
    // An error other than a full queue raises at once, and nothing is slept.
    auto post = [](HWND, UINT, WPARAM, LPARAM) -> DWORD { return ERROR_INVALID_WINDOW_HANDLE; };
    EXPECT_THROW(post_message(nullptr, WMAPP_SYNCDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper, post), std::system_error);
    EXPECT_TRUE(sleeper.pauses.empty());
    // The real post to a window that does not exist fails the same way.
    EXPECT_THROW(post_message(reinterpret_cast<HWND>(0x1234), WMAPP_SYNCDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper),
                 std::system_error);
}

// ---- the sync poller --------------------------------------------------------------------------

TEST(SyncPoller, FailedPostsAreRetriedWithAPauseTheUserIsToldOnceAndThePollerGoesOn) {
    CaptureScope scope;
    constexpr DWORD DENIED = ERROR_ACCESS_DENIED;
    // Each case scripts the posts' answers and gives the notices and pauses expected.
    struct Case {
        const char* name;
        std::vector<DWORD> answers;  // the posts' answers in order; the last ends the poller
        int notices;
        std::vector<double> pauses;
    };
    // In the expected values a successful tick pauses SYNC_INTERVAL (0.5 s), a failed post pauses
    // 2 s, and an invalid handle ends the poller with no pause. Four failures in a row give no
    // notice, and seven give one. The last case gives two notices from runs of five and six with a
    // success between them, so a run of five brings the notice and a success starts a new run.
    const std::vector<Case> cases = {
        {"a tick, then the window has gone", {0, ERROR_INVALID_WINDOW_HANDLE}, 0, {0.5}},
        {"failures short of the notice",
         {DENIED, DENIED, DENIED, DENIED, 0, ERROR_INVALID_WINDOW_HANDLE},
         0,
         {2, 2, 2, 2, 0.5}},
        {"seven failures in a row: told once, then ticks again",
         {DENIED, DENIED, DENIED, DENIED, DENIED, DENIED, DENIED, 0, 0, ERROR_INVALID_WINDOW_HANDLE},
         1,
         {2, 2, 2, 2, 2, 2, 2, 0.5, 0.5}},
        {"a later run of failures is told again",
         {DENIED, DENIED, DENIED, DENIED, DENIED, 0, DENIED, DENIED, DENIED, DENIED, DENIED, DENIED,
          ERROR_INVALID_WINDOW_HANDLE},
         2,
         {2, 2, 2, 2, 2, 0.5, 2, 2, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSleeper sleeper;
        std::size_t posts = 0;
        int notices = 0;
        // Checks that every post is WMAPP_SYNCDOCS and returns the scripted answers in order; past
        // the script it answers an invalid handle so a miscount still ends the loop.
        auto post = [&](HWND, UINT msg, WPARAM, LPARAM) -> DWORD {
            EXPECT_EQ(msg, WMAPP_SYNCDOCS);
            return posts < c.answers.size() ? c.answers[posts++] : ERROR_INVALID_WINDOW_HANDLE;
        };
        // Runs on this thread and returns only once a post answers an invalid handle.
        SyncPoller::run(nullptr, SYNC_INTERVAL, sleeper, [&] { ++notices; }, post);
        EXPECT_EQ(posts, c.answers.size());
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(sleeper.pauses, c.pauses);
    }
    EXPECT_GT(scope.capture->count("SyncPoller#run() -> PostMessageW"), 0) << "failures are logged";
}

TEST(SyncPoller, AFullQueueIsFirstRetriedByThePostThenCountsAsOneFailure) {
    RecordingSleeper sleeper;
    int posts = 0;
    // Six full-queue answers make one failed post; then the window has gone.
    auto post = [&](HWND, UINT, WPARAM, LPARAM) -> DWORD {
        // Posts 1 to 6 answer a full queue: the retrying post pauses 0.1 to 1.6 s and raises. The
        // poller counts that as one failure and pauses 2 s, and post 7 ends the run. A single
        // failure gives no notice.
        return ++posts <= 6 ? ERROR_QUEUE_FULL : ERROR_INVALID_WINDOW_HANDLE;
    };
    int notices = 0;
    SyncPoller::run(nullptr, SYNC_INTERVAL, sleeper, [&] { ++notices; }, post);
    EXPECT_EQ(posts, 7);
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.1, 0.2, 0.4, 0.8, 1.6, 2}));
    EXPECT_EQ(notices, 0);
}

// Waits (up to ten seconds) until the condition holds; false when it never did.
template <typename Condition>
bool eventually(Condition condition) {
    // Polls every 10 ms for at most 1000 tries, then checks once more, so a condition that turns
    // true at the last moment still counts.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(SyncPoller, WithNothingDueItRestsAfterItsTickUntilTheLoopSaysWorkIsDue) {
    struct Case {
        const char* name;
        // Seconds until work is due; nullopt means the loop has no work.
        std::optional<double> due;  // what the loop says while the poller rests
    };
    const std::vector<Case> cases = {
        {"work at once (a request left a document in work)", 0.0},
        {"work already overdue (a retry)", -5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared between this thread, which acts as the loop, and the poller thread.
        auto rest = std::make_shared<PollerRest>();
        rest->set(std::nullopt);  // no work: still, the first tick goes out
        RecordingSleeper sleeper;
        // Atomic because the poller thread increments it while this thread reads it.
        std::atomic<int> posts = 0;
        auto post = [&](HWND, UINT, WPARAM, LPARAM) -> DWORD {
            return ++posts < 2 ? 0 : ERROR_INVALID_WINDOW_HANDLE;  // the second tick ends it
        };
        // The poller needs its own thread because it blocks while resting; the empty callable
        // means nobody is notified.
        std::thread poller([&] { SyncPoller::run(nullptr, SYNC_INTERVAL, sleeper, {}, post, rest.get()); });
        EXPECT_TRUE(eventually([&] { return rest->resting(); }));
        EXPECT_EQ(posts, 1);
        rest->set(std::nullopt);  // the loop still has nothing: the poller keeps resting
        std::this_thread::yield();
        EXPECT_TRUE(rest->resting());
        EXPECT_EQ(posts, 1);
        // A due time of zero or less wakes the poller. Its second tick answers an invalid handle
        // and the run ends, so join returns.
        rest->set(c.due);
        poller.join();
        EXPECT_EQ(posts, 2);
        EXPECT_FALSE(rest->resting());
        EXPECT_EQ(sleeper.pauses, std::vector<double>{SYNC_INTERVAL}) << "one tick's pause, then the rest";
    }
}

TEST(SyncPoller, WhileWorkIsDueItTicksEveryIntervalWithoutResting) {
    auto rest = std::make_shared<PollerRest>();
    RecordingSleeper sleeper;
    int posts = 0;
    auto post = [&](HWND, UINT, WPARAM, LPARAM) -> DWORD {
        // The post runs on the poller's own thread. Setting the rest here, during the third tick,
        // is done before the poller decides whether to rest after that tick.
        if (posts == 2) rest->set(0.0);  // a pass found documents in work
        return ++posts < 4 ? 0 : ERROR_INVALID_WINDOW_HANDLE;
    };
    SyncPoller::run(nullptr, SYNC_INTERVAL, sleeper, {}, post, rest.get());  // never parks
    EXPECT_EQ(posts, 4);
    // Three successful ticks each pause SYNC_INTERVAL, and the fourth post ends the run with no
    // pause.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.5, 0.5}));
}

// ---- the sync tick rule ---------------------------------------------------------------------------

// A window whose ping sets the fake clock (milliseconds) and whose ping 0 ends the loop, so a
// queue of pings and ticks plays a timeline through the real message loop.
class ClockDriver : public Window {
public:
    explicit ClockDriver(FakeClock& c) : clock(c) {
        class_name = L"TkTestWindowTicksDriver";
        on(WM_TEST_PING, [this](WPARAM w, LPARAM) {
            // Ping 0 quits with code 5, which run_message_loop must return.
            if (w == 0) {
                PostQuitMessage(5);
                return;
            }
            // The wparam is milliseconds, so 100510 sets the clock to 100.51 s.
            clock.value = static_cast<double>(w) / 1000.0;
        });
    }
    FakeClock& clock;
};

TEST(SyncTicks, APassStartsOnlyOnATickMoreThanHalfASecondAfterTheLastPassEnded) {
    FakeClock clock;
    SyncSchedule schedule(clock);  // the loop starts at 100.0
    ClockDriver driver(clock);
    driver.register_class();
    ASSERT_NE(driver.create(WS_OVERLAPPED, 0, 0, 100, 100), nullptr);
    // The ping and the sync message go to the same queue and are dispatched in order, so each sync
    // tick sees the clock already set to t; adding 0.5 rounds t to whole milliseconds.
    auto tick = [&](double t) {
        PostMessageW(driver.hwnd, WM_TEST_PING, static_cast<WPARAM>(t * 1000 + 0.5), 0);
        PostMessageW(driver.hwnd, WMAPP_SYNCDOCS, 0, 0);
    };
    tick(100.4);   // 0.4 s after the start: no pass
    tick(100.5);   // exactly 0.5 s: no pass
    tick(100.51);  // a pass, which takes 0.3 s (ends at 100.81)
    tick(101.2);   // 0.39 s after it ended: no pass
    tick(101.32);  // 0.51 s after: a pass
    // The final ping 0 is queued after all the ticks, so the loop quits only once they are
    // handled.
    PostMessageW(driver.hwnd, WM_TEST_PING, 0, 0);
    std::vector<double> passes;
    // Each pass records the clock at its start and moves it on 0.3 s as its duration, so the next
    // gap is measured from the pass's end.
    const int code = run_message_loop(
        [&] {
            passes.push_back(clock.value);
            clock.value += 0.3;
        },
        schedule);
    EXPECT_EQ(code, 5);
    ASSERT_EQ(passes.size(), 2u);
    // A near comparison is used because the clock values come from dividing milliseconds.
    EXPECT_NEAR(passes[0], 100.51, 1e-9);
    EXPECT_NEAR(passes[1], 101.32, 1e-9);
    DestroyWindow(driver.hwnd);
}

TEST(SyncTicks, AnErrorEscapingAPassIsLoggedAndTheLoopGoesOn) {
    CaptureScope scope;
    // A clock that moves one second on every reading: every tick is due.
    class RunningClock : public Clock {
    public:
        // Mutable because the const readers advance it; each reading is one second later than the
        // last, so every gap exceeds half a second.
        mutable double value = 0;
        double now() const override { return value += 1; }
        double monotonic() const override { return value += 1; }
    } clock;
    SyncSchedule schedule(clock);
    const DWORD thread = GetCurrentThreadId();
    // Thread messages carry no window, so the loop has to act on WMAPP_SYNCDOCS even without an
    // hwnd.
    PostThreadMessageW(thread, WMAPP_SYNCDOCS, 0, 0);
    PostThreadMessageW(thread, WMAPP_SYNCDOCS, 0, 0);
    // A WM_QUIT with wparam 0 sets the loop's exit code to 0.
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    int passes = 0;
    const int code = run_message_loop(
        [&] {
            ++passes;
            throw std::runtime_error("pass broke");
        },
        schedule);
    EXPECT_EQ(code, 0);
    // Two passes ran, so the first pass's exception did not stop the second.
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(scope.capture->count("Exception in the synchronisation pass"), 2);
}

// ---- arguments and hand-over text ---------------------------------------------------------------

TEST(Arguments, DashDCountsOnlyAsTheFirstArgument) {
    struct Case {
        std::vector<std::string> args;
        bool debug;
        std::optional<std::string> request;
    };
    // "-d" counts only in the first place, "a.doz -d" leaves debug off, and of two requests only
    // the first is kept.
    const std::vector<Case> cases = {
        {{}, false, std::nullopt},
        {{"-d"}, true, std::nullopt},
        {{"-d", "a.doz"}, true, "a.doz"},
        {{"a.doz", "-d"}, false, "a.doz"},
        {{"tk:x", "tk:y"}, false, "tk:x"},
    };
    for (const auto& c : cases) {
        Arguments parsed = parse_arguments(c.args);
        EXPECT_EQ(parsed.debug, c.debug);
        EXPECT_EQ(parsed.request, c.request);
    }
}

// "--diagnose" in the request's place is the report command, with an optional address; it is
// never a request, and elsewhere it is an ordinary argument.
TEST(Arguments, DiagnoseTakesTheRequestsPlace) {
    struct Case {
        std::vector<std::string> args;
        bool diagnose;
        std::optional<std::string> url;
        std::optional<std::string> request;
    };
    // "--diagnose" after a request is an ordinary argument: the request stays and no report is
    // made.
    const std::vector<Case> cases = {
        {{"--diagnose"}, true, std::nullopt, std::nullopt},
        {{"--diagnose", "https://dms.example/"}, true, "https://dms.example/", std::nullopt},
        {{"-d", "--diagnose", "https://dms.example/"}, true, "https://dms.example/", std::nullopt},
        {{"a.doz", "--diagnose"}, false, std::nullopt, "a.doz"},
    };
    for (const auto& c : cases) {
        Arguments parsed = parse_arguments(c.args);
        EXPECT_EQ(parsed.diagnose, c.diagnose);
        EXPECT_EQ(parsed.diagnose_url, c.url);
        EXPECT_EQ(parsed.request, c.request);
    }
}

TEST(Handover, ARelativeArgumentAndATkUrlAreJoinedToTheCurrentFolder) {
    // A fresh folder makes the current folder known; the previous one is put back at the end.
    const auto folder = std::filesystem::path(test::ui::fresh_folder(L"tk-handover"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // The folder is read back after the change and converted to UTF-8, matching the form in which
    // handover_text joins it.
    const std::string cwd = unicode::path_to_utf8(std::filesystem::current_path());
    // A "tk:" text is joined to the folder with a backslash, just like a relative file name; only
    // the drive path below is kept as it is.
    EXPECT_EQ(handover_text("tk:abc.def"), "tk-open:" + cwd + "\\tk:abc.def");
    EXPECT_EQ(handover_text("file.doz"), "tk-open:" + cwd + "\\file.doz");
    EXPECT_EQ(handover_text("C:\\a\\b.doz"), "tk-open:C:\\a\\b.doz");
    std::filesystem::current_path(previous);
}

TEST(Handover, TheReceiverKeepsEverythingAfterTheFirstColonAndQueuesEachTextOnce) {
    CaptureScope scope;
    MainWindow window;
    window.register_class();
    ASSERT_NE(window.create(WS_OVERLAPPED | WS_SYSMENU, 0, 0), nullptr);
    // The first two texts are the same, to check the duplicate; the path keeps its later colon
    // while the "tk-open" prefix goes.
    const std::vector<std::string> texts = {"tk-open:C:\\a\\tk:xyz", "tk-open:C:\\a\\tk:xyz", "tk-open:C:\\b.doz"};
    for (const auto& text : texts) {
        std::wstring wide = unicode::widen(text);
        COPYDATASTRUCT data{};
        // cbData counts bytes including the terminating NUL: (characters + 1) * 2 for UTF-16.
        data.cbData = static_cast<DWORD>((wide.size() + 1) * 2);
        data.lpData = wide.data();
        EXPECT_EQ(SendMessageW(window.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    }
    // The duplicate text is queued once, and each entry keeps everything after the first colon.
    EXPECT_EQ(window.documents_to_open, (std::vector<std::string>{"C:\\a\\tk:xyz", "C:\\b.doz"}));
    // The token never reaches the log.
    for (const auto& r : scope.capture->records) EXPECT_EQ(r.message.find("xyz"), std::string::npos) << r.message;
    // WMAPP_OPENDOCS empties the queue and logs one "Opening " record per document.
    SendMessageW(window.hwnd, WMAPP_OPENDOCS, 0, 0);
    EXPECT_TRUE(window.documents_to_open.empty());
    EXPECT_EQ(scope.capture->count("Opening "), 2);
}

}  // namespace
}  // namespace tessark::win32
