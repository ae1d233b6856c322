// The macOS application's event handling (see app_delegate.h).
#include "darwin/app_delegate.h"

#include <charconv>

#include "darwin/desktop.h"
#include "tessark/base/clock.h"
#include "tessark/docs/document.h"
#include "tessark/flow/controller.h"
#include "tessark/flow/diagnostic_report.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin {

namespace {

// Logs the failure being handled with its trace (an error, so it is also reported).
void _log_failure(const std::string& where) {
    log::Extra extra;
    extra.stack = true;
    extra.exception = log::describe_exception(std::current_exception());
    logger().log(log::Level::ERROR, "Exception in " + where, std::move(extra));
}

}  // namespace

AppDelegate::AppDelegate(Desktop& desktop, MainThread& main, StatusAnimation& status, Clock& clock,
                         OSAdapterFactory make_os_adapter, ControllerFactory make_controller)
    : desktop_(desktop),
      main_(main),
      status_(status),
      clock_(clock),
      make_os_adapter_(std::move(make_os_adapter)),
      make_controller_(std::move(make_controller)),
      icons_(desktop) {}

AppDelegate::~AppDelegate() {
    // Closing before joining lets the work thread finish, and joining here means no job still runs
    // when the members its jobs use go away.
    work_.close();
    work_.join();
}

tessark::OSAdapter& AppDelegate::os_adapter() {
    std::lock_guard guard(lock);
    // The first caller, from whichever thread, builds the adapter under the lock, and later
    // callers get the same one.
    if (!os_adapter_) os_adapter_ = make_os_adapter_();
    return *os_adapter_;
}

Controller& AppDelegate::tk_controller() {
    // The adapter is fetched before the guard is taken because os_adapter() locks the same
    // std::mutex, which is not recursive. Calling it while holding the guard would deadlock.
    tessark::OSAdapter& adapter = os_adapter();
    std::lock_guard guard(lock);
    if (!tk_controller_) tk_controller_ = make_controller_(adapter);
    return *tk_controller_;
}

void AppDelegate::_submit(const std::string& name, std::function<void(Controller&)> job) {
    work_.submit(name, [this, job = std::move(job)] {
        // The controller is looked up inside the job, so its first construction happens on the
        // work thread.
        Controller& controller = tk_controller();
        // The list follows the documents however the job ends.
        std::exception_ptr failure;
        try {
            job(controller);
        } catch (...) {
            failure = std::current_exception();
        }
        // Publishing sits between the catch and the rethrow so the main thread's list is updated
        // even when the job failed. The failure then goes on unchanged to the work queue.
        _publish(controller);
        if (failure) std::rethrow_exception(failure);
    });
}

void AppDelegate::_publish(Controller& controller) {
    // Copies, so the main thread never reads a record the work thread is changing.
    std::vector<std::shared_ptr<Document>> copies;
    std::vector<DocumentRowState> states;
    // Each document becomes a fresh Document built from only its filename and metadata. It is
    // paired with its mark and with whether the second and third entries of its menu are enabled.
    // Both vectors keep the order of controller.documents(), which row positions are later looked
    // up in.
    for (const auto& doc : controller.documents()) {
        copies.push_back(std::make_shared<Document>(doc->filename, doc->metadata));
        const auto menu = controller.document_menu(*doc);
        states.push_back({controller.document_mark(*doc), menu[1].enabled, menu[2].enabled});
    }
    // The copies move into the task, so the main thread replaces listed_ and listed_states_ with
    // nothing shared with the work thread, then redraws.
    main_.post([this, copies = std::move(copies), states = std::move(states)] {
        listed_ = copies;
        listed_states_ = states;
        _refresh_document_list();
    });
}

void AppDelegate::applicationDidFinishLaunching() {
    logger().info("Tessark %s", version());
    logger().debug("AppDelegate#applicationDidFinishLaunching_()");
}

void AppDelegate::handleEvent(const std::string& url) {
    // The token is everything after the last colon: "tk:abc" gives "abc", and a URL with no colon
    // is passed whole.
    const auto colon = url.rfind(':');
    const std::string token = colon == std::string::npos ? url : url.substr(colon + 1);
    _submit("handleEvent:withReplyEvent:", [token](Controller& controller) { controller.register_and_handle(token); });
}

void AppDelegate::application_openFiles(std::vector<std::string> paths, Reply reply) {
    for (const auto& path : paths) logger().debug("AppDelegate#application_openFile_() -> %s", path);
    // The reply is shared because exactly one of three places answers it: the job's success path,
    // the job's catch, or the fallback below when the queue refuses the job.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    const bool queued = work_.submit("application:openFile:", [this, paths, shared_reply] {
        bool all_opened = true;
        try {
            Controller& controller = tk_controller();
            // register_and_handle is called before the && so that every path is handled even after
            // one has failed. With three paths where the second gives null, all three are still
            // registered and the reply is false.
            for (const auto& path : paths) all_opened = controller.register_and_handle(path) != nullptr && all_opened;
            _publish(controller);
        } catch (...) {
            all_opened = false;
            // A throw still answers the system with false before the failure is rethrown to the
            // queue.
            main_.post([shared_reply] { (*shared_reply)(false); });
            throw;
        }
        main_.post([shared_reply, all_opened] { (*shared_reply)(all_opened); });
    });
    // submit returned false, so no job will answer, and the system gets false on the main thread
    // instead.
    if (!queued) main_.post([shared_reply] { (*shared_reply)(false); });
}

void AppDelegate::userNotificationCenter_didActivateNotification(const std::string& title,
                                                                 const std::map<std::string, std::string>& user_info) {
    logger().debug("AppDelegate#userNotificationCenter_didActivateNotification_() -> %s", title);
    auto url = user_info.find("url");
    // Without a "url" entry in the notification's data nothing happens. With one, the adapter
    // (built here on the main thread if not yet built) opens it in the browser.
    if (url != user_info.end()) os_adapter().launch_browser(url->second);
}

void AppDelegate::updateDocuments() {
    bool expected = false;
    // The compare-exchange sets is_syncing only when it was false, so at most one pass is queued
    // or running at a time. A refused submit clears it again so a later tick can retry.
    if (!quitting_ && is_syncing.compare_exchange_strong(expected, true)) {
        if (!work_.submit("doUpdateDocuments:", [this] { doUpdateDocuments(); })) is_syncing = false;
    }
    _refresh_document_list();
}

void AppDelegate::_refresh_document_list() {
    // Nothing to show before the first copy, and nowhere to show it before the page has
    // loaded: the copy is kept and written on load.
    if (!listed_ || !page_loaded_) return;
    std::vector<std::string> checksums;
    // A document without a checksum counts as "". The page is rewritten only when this list of
    // checksums differs from the one last written.
    for (const auto& doc : *listed_) checksums.push_back(doc->checksum().value_or(""));
    if (docs_in_webview == checksums) return;
    docs_in_webview = checksums;
    desktop_.evaluate_page_script(update_documents_script(open_documents_html(*listed_, icons_, clock_.now(), listed_states_)));
}

void AppDelegate::pageDidLoad() {
    page_loaded_ = true;
    docs_in_webview.reset();  // a new page shows nothing yet
    _refresh_document_list();
}

void AppDelegate::popoverClickedOutside() { desktop_.hide_popover(/*reactivate=*/true); }

void AppDelegate::doUpdateDocuments() {
    is_syncing = true;
    // Two layers of catch are used. A failed sync is logged and the list is still published, while
    // a failure to build the controller or to publish is logged by the outer one. Neither
    // rethrows, so is_syncing is always cleared at the end.
    try {
        Controller& controller = tk_controller();
        try {
            controller.sync_all([this] { status_.startAnimating(); }, [this] { status_.stopAnimating(); });
        } catch (...) {
            _log_failure("doUpdateDocuments:");
        }
        _publish(controller);
    } catch (...) {
        _log_failure("doUpdateDocuments:");
    }
    is_syncing = false;
}

void AppDelegate::applicationShouldTerminate(Reply reply) {
    if (quitting_) {
        // The first quit check is still under way. Every answer comes after this call has
        // returned, as the system expects of an answer given later.
        main_.post([reply = std::move(reply)] { reply(false); });
        return;
    }
    // quitting_ stops further timer passes and makes a repeated quit check answer false, until
    // _answer_quit clears it after the user declines to quit.
    quitting_ = true;
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // One more pass, as a tick would start it, then the question; the main thread waits for
    // neither.
    const bool queued = work_.submit("applicationShouldTerminate:", [this, shared_reply] {
        std::optional<QuitQuestion> question;
        try {
            is_syncing = true;
            doUpdateDocuments();
            question = tk_controller().quit_question();
        } catch (...) {
            // If this job throws, the main thread answers as if there were no question, which
            // leads to termination. The failure is then rethrown to the queue.
            main_.post([this, shared_reply] { _answer_quit(std::nullopt, *shared_reply); });
            throw;
        }
        main_.post([this, shared_reply, question] { _answer_quit(question, *shared_reply); });
    });
    // When the queue no longer accepts jobs, the answer is to quit at once.
    if (!queued) main_.post([shared_reply] { (*shared_reply)(true); });
}

void AppDelegate::_answer_quit(const std::optional<QuitQuestion>& question, Reply reply) {
    if (question) {
        desktop_.hide_popover(/*reactivate=*/false);
        AlertRequest request;
        request.title = question->title;
        request.message = question->message;
        request.buttons = {_("Cancel"), _("Quit")};
        request.style = AlertStyle::warning;
        // The buttons are Cancel (0) then Quit (1). Any answer other than 1 keeps the application
        // running and clears quitting_, so ticks resume passes and a later quit check asks again.
        if (desktop_.run_alert(request).button != 1) {
            quitting_ = false;
            reply(false);
            return;
        }
    }
    _terminate_now(std::move(reply));
}

void AppDelegate::_terminate_now(Reply reply) {
    // Jobs that came in meanwhile run first; the last job closes the queue and answers, so the
    // application ends with the work thread idle.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The job closes the queue from inside itself, so it is the last to run, and only then does
    // the main thread hear true.
    const bool queued = work_.submit("applicationShouldTerminate:", [this, shared_reply] {
        work_.close();
        main_.post([shared_reply] { (*shared_reply)(true); });
    });
    if (!queued) main_.post([shared_reply] { (*shared_reply)(true); });
}

void AppDelegate::applicationWillTerminate() {
    logger().debug("AppDelegate#applicationWillTerminate_()");
    work_.close();
    work_.join();
}

bool AppDelegate::_document_job(const std::string& name, const std::string& position,
                                std::function<void(Controller&, Document&)> job) {
    std::size_t index = 0;
    // The whole position must be a decimal number: "3" gives index 3, while "", "3a" or "-1" fail.
    // In that case nothing is queued and the popover stays open.
    const auto [end, error] = std::from_chars(position.data(), position.data() + position.size(), index);
    if (error != std::errc() || end != position.data() + position.size()) {
        logger().warning("DocumentsView#openDocument_() -> [invalid position %s]", position);
        return false;
    }
    desktop_.hide_popover(/*reactivate=*/false);
    _submit(name, [index, position, job = std::move(job)](Controller& controller) {
        const auto documents = controller.documents();
        // The index is checked against the documents as they are when the job runs, since they may
        // have changed after the row was drawn. A row that is out of range is only logged.
        if (index >= documents.size()) {
            logger().warning("DocumentsView#openDocument_() -> [no document at %s]", position);
            return;
        }
        job(controller, *documents[index]);
    });
    return true;
}

void AppDelegate::editDocument(const std::string& position) {
    _document_job("editDocument:", position, [](Controller& controller, Document& doc) {
        controller.open(doc);
        logger().debug("DocumentsView#openDocument_() -> %s", unicode::path_to_utf8(doc.filename.filename()));
    });
}

void AppDelegate::documentAction(const std::string& position, const std::string& action) {
    DocumentAction chosen;
    // Only "checkin" and "discard" are accepted. Any other action text is logged, and the popover
    // is neither hidden nor a job queued.
    if (action == "checkin") {
        chosen = DocumentAction::check_in;
    } else if (action == "discard") {
        chosen = DocumentAction::discard;
    } else {
        logger().warning("DocumentsView#documentAction_() -> [unknown action %s]", action);
        return;
    }
    // The check-in dialog and the question are the user's next step: Tessark comes to the front.
    if (_document_job("documentAction:", position,
                      [chosen](Controller& controller, Document& doc) { controller.do_document_action(doc, chosen); }))
        desktop_.activate_self();
}

void AppDelegate::cleanUpLocalDocuments() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    _submit("cleanUpLocalDocuments:", [](Controller& controller) {
        controller.store.cleanup_local_data();
        controller.view_store.cleanup_local_data(0);
    });
}

void AppDelegate::createDiagnosticReport() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    diagnostics::ReportOptions options;
    // The options are filled on the main thread and copied into the job. Without report_dir, the
    // report goes to the default folder.
    options.data_dir = data_dir;
    options.output_dir = report_dir ? *report_dir : diagnostics::default_output_dir();
    options.clock = &clock_;
    _submit("createDiagnosticReport:", [options](Controller& controller) {
        try {
            auto result = diagnostics::create_report(controller.os_adapter, controller.documents(), options);
            controller.os_adapter.alert(
                _("Diagnostic report"),
                fill(_("The diagnostic report was saved as \"{file}\". It holds no passwords, tokens or document "
                       "contents."),
                     {{"file", unicode::path_to_utf8(result.path)}}));
        } catch (const std::exception& error) {
            // Only std::exception failures become an alert here. Anything else escapes to _submit,
            // which publishes and rethrows it.
            logger().error("AppDelegate#createDiagnosticReport() -> %s", error.what());
            controller.os_adapter.alert(_("Diagnostic report"),
                                        fill(_("The diagnostic report could not be written: {error}"),
                                             {{"error", error.what()}}));
        }
    });
}

void AppDelegate::revealDataFolder() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    // Unlike the commands above, this runs on the main thread through the adapter rather than as a
    // queued job.
    os_adapter().reveal_app_data_folder();
}

void AppDelegate::showAboutPanel() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    desktop_.show_about_panel();
}

void AppDelegate::quit() { desktop_.terminate(); }

void AppDelegate::report_event_failure(const std::string& where, std::exception_ptr failure) {
    // Logs at error level with the trace, then shows the description in a modal alert with a
    // single button.
    const std::string description = log::describe_exception(failure);
    log::Extra extra;
    extra.stack = true;
    extra.exception = description;
    logger().log(log::Level::ERROR, "Exception in " + where, std::move(extra));
    AlertRequest request;
    request.title = _("An error occured");
    request.message = description;
    request.buttons = {"Ok"};
    desktop_.run_alert(request);
}

}  // namespace tessark::darwin
