#pragma once
// AppDelegate: what the macOS application does with the system's events. The Cocoa side
// (cocoa/app_delegate.mm) forwards each event here: the "tk:" URL event and the opened DOZ
// file reach register_and_handle of the one Controller; the 2-second timer refreshes the
// popover's document list and starts a synchronisation pass on a background thread unless one
// runs; the quit check asks before leaving documents in work; the page's and menu's commands
// reopen a document, clean up, reveal the data folder.
//
// Threads: every entry runs on the main thread except doUpdateDocuments, the pass. The
// controller is shared; ControllerLock keeps the two threads from working on it at once, and
// the pass sets its hold aside whenever it waits for the main thread (main_thread.h).
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "darwin/document_list.h"
#include "darwin/main_thread.h"
#include "darwin/status_animation.h"

namespace tessark {
class Clock;
class Controller;
class OSAdapter;
class Sleeper;
}  // namespace tessark

namespace tessark::darwin {

class Desktop;

using ControllerFactory = std::function<std::unique_ptr<Controller>(tessark::OSAdapter& os_adapter)>;
using OSAdapterFactory = std::function<std::unique_ptr<tessark::OSAdapter>()>;

class AppDelegate {
public:
    static constexpr double UPDATE_INTERVAL = 2.0;  // seconds between timer ticks

    // desktop: the main thread's desktop. status: the status item's animation.
    // make_os_adapter: the thread-aware adapter, built on first use. make_controller: the
    // controller on that adapter, built on first use.
    AppDelegate(Desktop& desktop, StatusAnimation& status, Clock& clock, OSAdapterFactory make_os_adapter,
                ControllerFactory make_controller, ControllerLock& controller_lock);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- application events (main thread) ------------------------------------------------------
    // Logging is set up by the shell before; logs the start.
    void applicationDidFinishLaunching();
    // True: terminate now; false: keep running (the user chose "Cancel").
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    // A DOZ file opened with the application: true exactly when a document came back.
    bool application_openFile(const std::string& path);
    // The URL event's direct object ("tk:<token>"): the text after its last ":" is handled.
    void handleEvent(const std::string& url);
    void userNotificationCenter_didActivateNotification(const std::string& title,
                                                        const std::map<std::string, std::string>& user_info);

    // ---- timer and pass ----------------------------------------------------------------------
    // The timer tick: starts a pass unless one runs, then rebuilds the list when the documents
    // changed.
    void updateDocuments();
    // The pass (background thread): sync_all with the animation around it; is_syncing is
    // cleared however it ends.
    void doUpdateDocuments();
    // Waits for the pass thread to end (tests, shut-down).
    void join_pass();

    // ---- page and menu commands (main thread) -------------------------------------------------------
    void editDocument(const std::string& position);
    void cleanUpLocalDocuments();
    void revealDataFolder();
    void showAboutPanel();
    void quit();

    // An event handler's failure: logged with its trace, reported, and shown in an alert.
    void report_event_failure(const std::string& where, std::exception_ptr failure);
    // Runs an event handler and turns its failure into report_event_failure.
    template <typename F> void guarded(const std::string& where, F&& handler) {
        try {
            handler();
        } catch (...) {
            report_event_failure(where, std::current_exception());
        }
    }

    Controller& tk_controller();
    tessark::OSAdapter& os_adapter();

    // Checksums shown in the list the last time it was built; absent at start.
    std::optional<std::vector<std::string>> docs_in_webview;
    std::atomic<bool> is_syncing{false};

private:
    void _refresh_document_list();

    Desktop& desktop_;
    StatusAnimation& status_;
    Clock& clock_;
    OSAdapterFactory make_os_adapter_;
    ControllerFactory make_controller_;
    ControllerLock& controller_lock_;
    IconCache icons_;

    std::mutex lock;  // guards the creation of the adapter and the controller
    std::unique_ptr<tessark::OSAdapter> os_adapter_;
    std::unique_ptr<Controller> tk_controller_;
    std::thread pass_;
};

}  // namespace tessark::darwin
