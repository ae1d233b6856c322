#pragma once
// AppDelegate: what the macOS application does with the system's events. The Cocoa side
// (cocoa/application.mm) forwards each event here: the "tk:" URL event and the opened DOZ
// files reach register_and_handle of the one Controller; the 2-second timer refreshes the
// popover's document list and starts a synchronisation pass unless one is under way; the
// quit check asks before leaving documents in work (the controller's question, in the words of
// its announcement at start); the page's and menu's commands reopen a
// document, clean up, reveal the data folder.
//
// Threads: every entry runs on the main thread and returns at once. Whatever may wait for
// the network (requests, passes, reopening, clean-up) is a job of the work thread
// (work_queue.h), the only thread that touches the controller; its dialogs are carried back
// to the main thread. Answers the system expects (an opened file's success, whether to quit)
// are given later, through the reply callbacks, once the work is done. After every job the
// work thread hands the main thread a copy of the documents in work, from which the list is
// built.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "darwin/document_list.h"
#include "darwin/main_thread.h"
#include "darwin/status_animation.h"
#include "darwin/work_queue.h"
#include "tessark/flow/controller.h"

namespace tessark {
class Clock;
class Document;
class OSAdapter;
}  // namespace tessark

namespace tessark::darwin {

class Desktop;

using ControllerFactory = std::function<std::unique_ptr<Controller>(tessark::OSAdapter& os_adapter)>;
using OSAdapterFactory = std::function<std::unique_ptr<tessark::OSAdapter>()>;
// A late answer to the system, given on the main thread.
using Reply = std::function<void(bool)>;

class AppDelegate {
public:
    static constexpr double UPDATE_INTERVAL = 2.0;  // seconds between timer ticks

    // desktop: the main thread's desktop. main: the main thread's event loop. status: the
    // status item's animation. make_os_adapter: the thread-aware adapter, built on first use.
    // make_controller: the controller on that adapter, built on first use (on the work thread).
    AppDelegate(Desktop& desktop, MainThread& main, StatusAnimation& status, Clock& clock,
                OSAdapterFactory make_os_adapter, ControllerFactory make_controller);
    // Closes the work thread and waits for it (its running job ends first).
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- application events (main thread) ------------------------------------------------------
    // Logging is set up by the shell before; logs the start.
    void applicationDidFinishLaunching();
    // The quit check. Always answered later: one more pass runs on the work thread; then, with
    // documents still in work, the controller's question ("{count} documents are still checked
    // out to you") asks. reply(true): terminate now (the
    // work thread has ended its last job and takes no more); reply(false): keep running.
    void applicationShouldTerminate(Reply reply);
    // The application is about to end: waits for the work thread, which has nothing left to do.
    void applicationWillTerminate();
    // DOZ files opened with the application, handled in order; reply(true) exactly when each
    // gave a document.
    void application_openFiles(std::vector<std::string> paths, Reply reply);
    // The URL event's direct object ("tk:<token>"): the text after its last ":" is handled.
    void handleEvent(const std::string& url);
    void userNotificationCenter_didActivateNotification(const std::string& title,
                                                        const std::map<std::string, std::string>& user_info);

    // ---- timer and pass ----------------------------------------------------------------------
    // The timer tick: queues a pass unless one is under way or the application is quitting,
    // then rebuilds the list when the documents changed.
    void updateDocuments();
    // The pass (work thread): sync_all with the animation around it; is_syncing is cleared
    // however it ends.
    void doUpdateDocuments();

    // ---- status item and its page (main thread) ----------------------------------------------------
    // The popover's page has loaded (again): the list kept meanwhile is written into it.
    void pageDidLoad();
    // A click outside the open popover closes it fully and brings back the application that
    // was in front before.
    void popoverClickedOutside();
    void editDocument(const std::string& position);
    // A row's button other than "Edit": "checkin" (Check in...) or "discard" (Discard changes
    // and release), run by the controller on the work thread; its dialogs come to the main
    // thread.
    void documentAction(const std::string& position, const std::string& action);
    void cleanUpLocalDocuments();
    // "Create diagnostic report...": the report (for the last server used) is written on the
    // work thread; an alert tells where it is, or why it could not be written.
    void createDiagnosticReport();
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

    // The controller, built on first use; only the work thread uses it once the shell runs.
    Controller& tk_controller();
    tessark::OSAdapter& os_adapter();
    WorkQueue& work() { return work_; }

    // Checksums shown in the list the last time it was written into the page; absent at
    // start and after the page (re)loaded.
    std::optional<std::vector<std::string>> docs_in_webview;
    // A pass is queued or runs.
    std::atomic<bool> is_syncing{false};
    // Where the logs are (the data directory), and where diagnostic reports go (default: the
    // user's desktop). Set before the first event.
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> report_dir;

private:
    // Queues a job for the work thread; after it the documents are handed to the main thread.
    void _submit(const std::string& name, std::function<void(Controller&)> job);
    // Work thread: a copy of the documents in work for the main thread's list.
    void _publish(Controller& controller);
    void _refresh_document_list();
    void _answer_quit(const std::optional<QuitQuestion>& question, Reply reply);
    // The document at a row's position, run through `job` on the work thread; false (nothing
    // queued) for a position that is no number.
    bool _document_job(const std::string& name, const std::string& position,
                       std::function<void(Controller&, Document&)> job);
    void _terminate_now(Reply reply);

    Desktop& desktop_;
    MainThread& main_;
    StatusAnimation& status_;
    Clock& clock_;
    OSAdapterFactory make_os_adapter_;
    ControllerFactory make_controller_;
    IconCache icons_;

    std::mutex lock;  // guards the creation of the adapter and the controller
    std::unique_ptr<tessark::OSAdapter> os_adapter_;
    std::unique_ptr<Controller> tk_controller_;

    // Main thread only.
    std::optional<std::vector<std::shared_ptr<Document>>> listed_;  // the work thread's last copy
    std::vector<DocumentRowState> listed_states_;                    // and what each row offers
    bool page_loaded_ = false;
    bool quitting_ = false;

    // Last member: the work thread ends before the members its jobs use go away.
    WorkQueue work_;
};

}  // namespace tessark::darwin
