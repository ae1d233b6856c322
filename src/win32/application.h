#pragma once
// The Windows desktop program: one instance per user (named mutex "Tessark"). A second
// instance hands its argument to the first one's main window and ends; the first instance sets
// up logging and settings, builds the main window, the adapter and the Controller, hands its
// own argument to itself and runs the message loop, whose sync ticks start the Controller's
// synchronisation pass.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/clock.h"

namespace tessark {
class Controller;
}

namespace tessark::win32 {

class MainWindow;
class OSAdapter;

inline constexpr const wchar_t* MUTEX_NAME = L"Tessark";
inline constexpr const char* HANDOVER_PREFIX = "tk-open:";
// Least time between the end of one sync pass and the start of the next, and the tick period.
inline constexpr double SYNC_INTERVAL = 0.5;
// How long a second instance looks for the first one's main window (it may still be starting).
inline constexpr double FIND_WINDOW_TIMEOUT = 10.0;
inline constexpr double FIND_WINDOW_PAUSE = 0.25;

struct Arguments {
    bool debug = false;
    std::optional<std::string> request;  // the first argument after an optional leading "-d"
};
// "-d" counts only as the very first argument; later arguments after the request are ignored.
Arguments parse_arguments(const std::vector<std::string>& args);

// "tk-open:" and the argument made absolute against the current folder (a "tk:" URL, which
// has no drive, is joined to it as well).
std::string handover_text(const std::string& argument);

// Sends the hand-over: WM_COPYDATA with the text (UTF-16, NUL included), then WMAPP_OPENDOCS
// through the retrying post.
void send_handover(HWND hwnd, const std::string& text, Sleeper& sleeper = system_sleeper());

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

// Posts WMAPP_SYNCDOCS to the window every interval from a thread of its own; a failed post
// ends the thread. The thread is not waited for at exit.
class SyncPoller {
public:
    SyncPoller(HWND hwnd, double interval = SYNC_INTERVAL, Sleeper& sleeper = system_sleeper());
    // The thread's body: posts until a post fails.
    void run(HWND hwnd);

private:
    static void _poll(HWND hwnd, double interval, Sleeper& sleeper);
    double interval_;
    Sleeper& sleeper_;
};

class Application {
public:
    Application(std::vector<std::string> args, Clock& clock = system_clock(), Sleeper& sleeper = system_sleeper());
    ~Application();
    int run();

    // Builds the adapter on the window and the Controller on the adapter; the window learns
    // the controller.
    void init_controller(MainWindow& main_window);
    // Hands the argument (if any) to the window by the hand-over messages.
    void process_args(HWND hwnd);

    bool debug = false;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<OSAdapter> os_adapter;
    std::unique_ptr<Controller> tk_controller;

private:
    int _run_first_instance(HANDLE mutex);
    Arguments arguments_;
    Clock& clock_;
    Sleeper& sleeper_;
};

// The desktop entry: environment prepared by the caller; answers the process exit code.
int run_application(int argc, char** argv);

}  // namespace tessark::win32
