// The macOS application's event handling (see app_delegate.h).
#include "darwin/app_delegate.h"

#include <charconv>

#include "darwin/desktop.h"
#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin {

AppDelegate::AppDelegate(Desktop& desktop, StatusAnimation& status, Clock& clock, OSAdapterFactory make_os_adapter,
                         ControllerFactory make_controller, ControllerLock& controller_lock)
    : desktop_(desktop),
      status_(status),
      clock_(clock),
      make_os_adapter_(std::move(make_os_adapter)),
      make_controller_(std::move(make_controller)),
      controller_lock_(controller_lock),
      icons_(desktop) {}

AppDelegate::~AppDelegate() { join_pass(); }

tessark::OSAdapter& AppDelegate::os_adapter() {
    std::lock_guard guard(lock);
    if (!os_adapter_) os_adapter_ = make_os_adapter_();
    return *os_adapter_;
}

Controller& AppDelegate::tk_controller() {
    tessark::OSAdapter& adapter = os_adapter();
    std::lock_guard guard(lock);
    if (!tk_controller_) tk_controller_ = make_controller_(adapter);
    return *tk_controller_;
}

void AppDelegate::applicationDidFinishLaunching() {
    logger().info("Tessark %s", version());
    logger().debug("AppDelegate#applicationDidFinishLaunching_()");
}

void AppDelegate::handleEvent(const std::string& url) {
    try {
        const auto colon = url.rfind(':');
        const std::string token = colon == std::string::npos ? url : url.substr(colon + 1);
        Controller& controller = tk_controller();
        std::lock_guard guard(controller_lock_);
        controller.register_and_handle(token);
    } catch (...) {
        log::Extra extra;
        extra.stack = true;
        extra.exception = log::describe_exception(std::current_exception());
        logger().log(log::Level::ERROR, "Exception in handleEvent:withReplyEvent:", std::move(extra));
    }
}

bool AppDelegate::application_openFile(const std::string& path) {
    logger().debug("AppDelegate#application_openFile_() -> %s", path);
    Controller& controller = tk_controller();
    std::lock_guard guard(controller_lock_);
    return controller.register_and_handle(path) != nullptr;
}

void AppDelegate::userNotificationCenter_didActivateNotification(const std::string& title,
                                                                 const std::map<std::string, std::string>& user_info) {
    logger().debug("AppDelegate#userNotificationCenter_didActivateNotification_() -> %s", title);
    auto url = user_info.find("url");
    if (url != user_info.end()) os_adapter().launch_browser(url->second);
}

void AppDelegate::updateDocuments() {
    // The controller comes to life here, on the main thread, before any pass needs it.
    tk_controller();
    bool expected = false;
    if (is_syncing.compare_exchange_strong(expected, true)) {
        join_pass();
        pass_ = std::thread([this] { doUpdateDocuments(); });
    }
    _refresh_document_list();
}

void AppDelegate::_refresh_document_list() {
    // While the pass works on the controller the list waits for the next tick.
    std::unique_lock guard(controller_lock_, std::try_to_lock);
    if (!guard.owns_lock()) return;
    const auto documents = tk_controller().documents();
    std::vector<std::string> checksums;
    for (const auto& doc : documents) checksums.push_back(doc->checksum().value_or(""));
    if (docs_in_webview == checksums) return;
    docs_in_webview = checksums;
    desktop_.evaluate_page_script(update_documents_script(open_documents_html(documents, icons_, clock_.now())));
}

void AppDelegate::doUpdateDocuments() {
    is_syncing = true;
    try {
        Controller& controller = tk_controller();
        std::lock_guard guard(controller_lock_);
        controller.sync_all([this] { status_.startAnimating(); }, [this] { status_.stopAnimating(); });
    } catch (...) {
        log::Extra extra;
        extra.stack = true;
        extra.exception = log::describe_exception(std::current_exception());
        logger().log(log::Level::ERROR, "Exception in doUpdateDocuments:", std::move(extra));
    }
    is_syncing = false;
}

void AppDelegate::join_pass() {
    if (pass_.joinable() && pass_.get_id() != std::this_thread::get_id()) pass_.join();
}

bool AppDelegate::applicationShouldTerminate() {
    updateDocuments();
    bool tracked = false;
    {
        std::lock_guard guard(controller_lock_);
        tracked = !tk_controller().documents().empty();
    }
    if (!tracked) return true;
    desktop_.hide_popover(/*reactivate=*/false);
    AlertRequest request;
    request.title = _("Really quit?");
    request.message = _("You still have open documents tracked by Tessark.\nIf you quit Tessark now, changes to these "
                        "documents won't be saved on the server.");
    request.buttons = {_("Cancel"), _("Quit")};
    request.style = AlertStyle::warning;
    return desktop_.run_alert(request).button == 1;
}

void AppDelegate::applicationWillTerminate() { logger().debug("AppDelegate#applicationWillTerminate_()"); }

void AppDelegate::editDocument(const std::string& position) {
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(position.data(), position.data() + position.size(), index);
    if (error != std::errc() || end != position.data() + position.size()) {
        logger().warning("DocumentsView#openDocument_() -> [invalid position %s]", position);
        return;
    }
    Controller& controller = tk_controller();
    std::lock_guard guard(controller_lock_);
    const auto documents = controller.documents();
    if (index >= documents.size()) {
        logger().warning("DocumentsView#openDocument_() -> [no document at %s]", position);
        return;
    }
    const auto doc = documents[index];
    desktop_.hide_popover(/*reactivate=*/false);
    controller.open(*doc);
    logger().debug("DocumentsView#openDocument_() -> %s", unicode::path_to_utf8(doc->filename.filename()));
}

void AppDelegate::cleanUpLocalDocuments() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    Controller& controller = tk_controller();
    std::lock_guard guard(controller_lock_);
    controller.store.cleanup_local_data();
    controller.view_store.cleanup_local_data(0);
}

void AppDelegate::revealDataFolder() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    os_adapter().reveal_app_data_folder();
}

void AppDelegate::showAboutPanel() {
    desktop_.hide_popover(/*reactivate=*/false);
    desktop_.activate_self();
    desktop_.show_about_panel();
}

void AppDelegate::quit() { desktop_.terminate(); }

void AppDelegate::report_event_failure(const std::string& where, std::exception_ptr failure) {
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
