#pragma once
// The Linux desktop program's decisions, above the desktop interface and the main loop:
// reading the command line, the hand-over text, the queue of request texts handed over, and
// the sync ticks. The real program (gtk/app_main.cpp) makes one Application on the GTK desktop
// and GLib's loop; the tests make one on the scripted desktop and loop.
//
// Threads: one. The loop runs every request and every synchronisation pass. A dialog runs a
// nested loop, in which a new hand-over is still taken and handled, but a tick starts no pass
// while a request or a pass is under way, so passes never nest.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linux/event_loop.h"
#include "linux/os_adapter.h"
#include "tessark/base/clock.h"

namespace tessark {
class Controller;
}

namespace tessark::linux {

// Least time between the end of one sync pass and the start of the next, and the tick period.
inline constexpr double SYNC_INTERVAL = 0.5;

struct Arguments {
    bool debug = false;
    bool register_handlers = false;    // --register
    bool unregister_handlers = false;  // --unregister
    std::optional<std::string> request;  // the first argument after an optional leading "-d"
};
// "-d" counts only as the very first argument; arguments after the request are ignored.
// "--register" and "--unregister" count only alone.
Arguments parse_arguments(const std::vector<std::string>& args);

// "tk-open:" and the request: a path made absolute against `cwd` and normalised; a text with a
// URL scheme ("tk:...", "http://...") unchanged, since the request's token is read from after
// its last ":" whatever comes before.
std::string handover_text(const std::string& argument, const std::filesystem::path& cwd);

// When the loop starts a sync pass: on a tick that comes strictly more than SYNC_INTERVAL after
// the end of the previous pass (or the start of the loop).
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

// A document in work as the tray menu lists it: its name, its mark (Controller::document_mark)
// and whether Check in... and Discard changes and release are offered for it.
struct TrayDocument {
    std::string name;
    std::string mark;
    bool check_in = false;
    bool discard = false;
};

// The tray menu: the documents in work (each opens its document again; a marked one shows its
// mark after its name and is followed by its "<name>: Check in..." and "<name>: Discard changes
// and release" entries), a separator, then "About", a separator, "Open data folder", "Clean up
// local documents...", a separator, "Quit". The commands are "open:<position in the list>",
// "checkin:<position>", "discard:<position>", "about", "folder", "cleanup", "quit".
std::vector<MenuEntry> tray_menu(const std::vector<TrayDocument>& documents_in_work);

using ControllerFactory = std::function<std::unique_ptr<Controller>(tessark::OSAdapter& os_adapter)>;

class Application {
public:
    // make_controller: the Controller on the adapter (started); by default one with this clock
    // and sleeper.
    Application(Desktop& desktop, EventLoop& loop, std::filesystem::path data_dir, Clock& clock, Sleeper& sleeper,
                ControllerFactory make_controller = {});
    ~Application();

    // Builds the adapter's controller and starts it (reloads the documents left in work), then
    // the ticks.
    void start();

    // A hand-over text arrived (from a second instance, or the own argument): the text after
    // its first ":" joins the queue, and handling the queue is posted to the loop. Texts that
    // do not start with the hand-over prefix are refused.
    void on_handover(const std::string& text);
    // Handles the texts queued at this moment. Each is taken out of the queue as its handling
    // begins, so a nested call (from a dialog's loop) does not handle it a second time.
    void on_opendocs();
    // The tick: a pass when none and no request is under way and the schedule says so. An
    // error escaping the pass is logged and reported; the loop goes on.
    void on_tick();
    // A command of the tray menu. "quit" asks first while documents are in work
    // (Controller::confirm_quit), then ends the loop; a request or pass under way finishes
    // first (with any question it is asking), as the loop ends only when it returns there.
    void on_menu(const std::string& command);
    // Shows the tray menu anew when the documents in work changed since it was last shown.
    void refresh_tray();

    std::set<std::string> documents_to_open;
    Controller& tk_controller() { return *tk_controller_; }
    OSAdapter& os_adapter() { return os_adapter_; }
    // Passes started since the start.
    int passes = 0;
    // Requests and passes under way (nested ones count each).
    int busy = 0;

private:
    void _on_menu(const std::string& command);

    Desktop& desktop_;
    EventLoop& loop_;
    Clock& clock_;
    Sleeper& sleeper_;
    OSAdapter os_adapter_;
    ControllerFactory make_controller_;
    SyncSchedule schedule_;
    std::unique_ptr<Controller> tk_controller_;
    std::optional<std::vector<MenuEntry>> shown_menu_;
    std::vector<std::string> listed_;  // checksums of the listed documents, by position
};

}  // namespace tessark::linux
