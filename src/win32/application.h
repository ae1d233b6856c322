#pragma once
// The Windows desktop program: one instance per user (named mutex "Tessark"). A second
// instance hands its argument to the first one's main window and ends; the first instance sets
// up logging and settings, builds the main window, the adapter and the Controller, hands its
// own argument to itself and runs the message loop, whose sync ticks start the Controller's
// synchronisation pass.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/clock.h"
#include "win32/messages.h"

namespace tessark {
class Controller;
}

namespace tessark::win32 {

class MainWindow;
class OSAdapter;
namespace com {
class Apartment;
}

inline constexpr const wchar_t* MUTEX_NAME = L"Tessark";
inline constexpr const char* HANDOVER_PREFIX = "tk-open:";
// Least time between the end of one sync pass and the start of the next, and the tick period.
inline constexpr double SYNC_INTERVAL = 0.5;
// How long a second instance looks for the first one's main window (it may still be starting).
inline constexpr double FIND_WINDOW_TIMEOUT = 10.0;
inline constexpr double FIND_WINDOW_PAUSE = 0.25;
// How long a second instance waits for the first one to take its hand-over.
inline constexpr double HANDOVER_TIMEOUT = 30.0;
// The sync poller after a failed post: the pause before the next attempt, and the number of
// failures in a row after which the user is told (once, until a post succeeds again).
inline constexpr double POLL_RETRY_PAUSE = 2.0;
inline constexpr int POLL_FAILURES_BEFORE_NOTICE = 5;

// The command that writes a diagnostic report instead of starting the program.
inline constexpr const char* DIAGNOSE_OPTION = "--diagnose";

struct Arguments {
    bool debug = false;
    std::optional<std::string> request;  // the first argument after an optional leading "-d"
    // "--diagnose [URL]" in place of a request: write the report (for the URL) and end.
    bool diagnose = false;
    std::optional<std::string> diagnose_url;
};
// "-d" counts only as the very first argument; later arguments after the request are ignored.
Arguments parse_arguments(const std::vector<std::string>& args);

// Writes a text for the user of the command line: to standard output when the caller gave one
// (a pipe or a file), else to the console of the parent process (a window program has none of
// its own). False when there is neither.
bool print_to_console(const std::string& text);

// "tk-open:" and the argument made absolute against the current folder (a "tk:" URL, which
// has no drive, is joined to it as well).
std::string handover_text(const std::string& argument);

// Sends the hand-over: WM_COPYDATA with the text (UTF-16, NUL included), waiting at most
// `timeout` seconds for the receiver to take it, then WMAPP_OPENDOCS through the retrying
// post. False when the receiver did not take the text in time (or the post failed).
bool send_handover(HWND hwnd, const std::string& text, Sleeper& sleeper = system_sleeper(),
                   double timeout = HANDOVER_TIMEOUT);

// The first instance's main window, looked for until it exists or the time is up.
HWND find_main_window(Sleeper& sleeper = system_sleeper(), double timeout = FIND_WINDOW_TIMEOUT);

// When the loop starts a sync pass: on a tick that comes strictly more than SYNC_INTERVAL
// after the end of the previous pass (or the start of the loop).
class SyncSchedule {
public:
    explicit SyncSchedule(Clock& clock, double interval = SYNC_INTERVAL)
        : clock_(clock), interval_(interval), last_sync_(clock.monotonic()) {}
    bool due() const { return clock_.monotonic() - last_sync_ > interval_; }
    void done() { last_sync_ = clock_.monotonic(); }

private:
    Clock& clock_;
    double interval_;
    double last_sync_;
};

// The message loop of the thread. A WMAPP_SYNCDOCS tick, after its dispatch, runs `sync`
// when the schedule says so; an error escaping `sync` is logged and reported and the loop goes
// on. Ends on the quit message (its exit code) or an error of GetMessageW (-1).
int run_message_loop(const std::function<void()>& sync, SyncSchedule& schedule);

// Whether the sync poller ticks. After a pass (and after requests were handled) the loop tells
// it when passes next have work (Controller::next_pass_in); while they have none, the poller's
// thread waits for that moment or a wake-up instead of ticking, so an idle program is not woken
// twice a second. It starts with work due.
class PollerRest {
public:
    // Work is there at once (0), after `seconds`, or not until the next call (nullopt).
    void set(std::optional<double> seconds);
    // The poller, after its tick's pause: returns at once while work is due, else once it comes
    // due or set() says it is.
    void wait();
    // True while the poller waits in wait() for work that is not due.
    bool resting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // When work is due; absent: not before the next set().
    std::optional<std::chrono::steady_clock::time_point> due_ = std::chrono::steady_clock::time_point{};
    bool resting_ = false;
};

// Posts WMAPP_SYNCDOCS to the window every interval from a thread of its own. A failed post
// is logged and tried again after POLL_RETRY_PAUSE; after POLL_FAILURES_BEFORE_NOTICE failures
// in a row `on_failing` runs once (until a post succeeds again), and the poller goes on. Only
// the end of the window (ERROR_INVALID_WINDOW_HANDLE) ends it. The thread is not waited for at
// exit. With a rest, each tick's pause is followed by its wait().
class SyncPoller {
public:
    using Notice = std::function<void()>;
    SyncPoller(HWND hwnd, double interval = SYNC_INTERVAL, Sleeper& sleeper = system_sleeper(), Notice on_failing = {},
               PostFunction post = post_message_raw, std::shared_ptr<PollerRest> rest = nullptr);
    // The thread's body, on the calling thread: posts until the window has gone.
    static void run(HWND hwnd, double interval, Sleeper& sleeper, const Notice& on_failing, const PostFunction& post,
                    PollerRest* rest = nullptr);
};

class Application {
public:
    Application(std::vector<std::string> args, Clock& clock = system_clock(), Sleeper& sleeper = system_sleeper());
    ~Application();
    int run();

    // Builds the adapter on the window and the Controller on the adapter; the window learns
    // the controller.
    void init_controller(MainWindow& main_window);
    // Hands the argument (if any) to the window by the hand-over messages; false (and the user
    // told, when `tell_user`) when there is an argument and no window took it.
    bool process_args(HWND hwnd, bool tell_user = false);

    bool debug = false;
    // How long a second instance waits for the first one to take its hand-over.
    double handover_timeout = HANDOVER_TIMEOUT;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<OSAdapter> os_adapter;
    std::unique_ptr<Controller> tk_controller;

private:
    int _run_first_instance(HANDLE mutex);
    // "--diagnose": the report on the user's desktop, its path and summary printed; works
    // whether or not Tessark is running and changes nothing of its state.
    int _run_diagnose();
    // The UI thread's COM apartment, from the start of the first instance until everything
    // built on it has gone.
    std::unique_ptr<com::Apartment> apartment_;
    Arguments arguments_;
    Clock& clock_;
    Sleeper& sleeper_;
};

// The desktop entry: environment prepared by the caller; answers the process exit code.
int run_application(int argc, char** argv);

}  // namespace tessark::win32
