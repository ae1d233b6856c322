// The failure dialogs of the document flow. Each writes one log record carrying the extra
// fields of an error report, shows one dialog and carries out the user's choice: repeat the
// operation, queue the document for a later retry, open the browser, or give up the local copy.
#include <algorithm>

#include "tessark/flow/controller.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/osutils.h"
#include "tessark/net/masking.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace {

// Gives an empty text when the result carries no HTTP status, so the {status} line of a dialog
// stays blank rather than failing.
std::string _status_text(const ClientResult& resp) { return resp.status ? std::to_string(*resp.status) : ""; }

// Marked with N_ for translation only; _prompt translates it and fills {document}. Both connection
// prompts below share it, the registration one with an empty name.
const char* CONNECTION_MESSAGE =
    N_("The document \"{document}\" could not be accessed on the server side. Maybe your internet connection is "
       "down. Please make sure you're connected to the internet.\n\nTry again?");

}  // namespace

// Gathers the extra fields of a failure record. The fingerprint groups reports of one kind, and
// all document data sits under a single "tessark" key. With doc null only osinfo is written.
log::Extra Controller::_log_extra(const Document* doc, std::vector<std::string> fingerprint,
                                  const ClientResult* resp) const {
    log::Extra extra;
    extra.stack = true;
    extra.fingerprint = std::move(fingerprint);
    Json tessark = Json::object();
    tessark["osinfo"] = osinfo();
    if (doc) {
        tessark["filename"] = unicode::path_to_utf8(doc->filename);
        tessark["url"] = doc->entry("url");
        auto type = doc->content_type();
        // An absent content type or editor process is written as JSON null, not left out, so every
        // record of a document has the same keys.
        tessark["content-type"] = type ? Json(*type) : Json(nullptr);
        tessark["lock-token"] = doc->entry("lock-token");
        tessark["userid"] = doc->userid();
        tessark["editor-process"] = doc->editor_process ? Json(doc->editor_process->class_name()) : Json(nullptr);
    }
    extra.data = Json{{"tessark", tessark}};
    // The request is attached only when an HTTP response came back; the masking keeps credentials
    // out of the record.
    if (resp && resp->response) extra.request = masking::masked_request(resp->response->request);
    return extra;
}

std::optional<bool> Controller::_retry_connection_problem(Document& doc,
                                                          const std::function<std::optional<bool>()>& action,
                                                          bool retry_later) {
    // The modal prompt may handle another request that erases this document; the shared pointer
    // keeps it alive until the chosen action has returned.
    DocumentPtr hold = _shared(doc);
    logger().warning_extra(_log_extra(&doc, {"Controller#_retry_connection_problem"}),
                           "Controller#_retry_connection_problem -> [document=%s]", _name(doc));
    // "Try again" gives the action's own result. If the action fails again it may come back here,
    // so each further attempt is one more prompt.
    if (_prompt("Could not connect", CONNECTION_MESSAGE, {{"document", _name(doc)}})) return action();
    // Cancel queues the document only when the caller allows a later retry, and the answer is then
    // absent rather than false.
    if (retry_later) _queue_retry(doc);
    return std::nullopt;
}

DocumentPtr Controller::_retry_connection_problem(const std::string& data) {
    (void)data;
    logger().warning_extra(_log_extra(nullptr, {"Controller#_retry_connection_problem"}),
                           "Controller#_retry_connection_problem -> [document=%s]", "");
    // "Try again" runs the whole registration again with the same request text; nothing is queued
    // when the user cancels.
    if (_prompt("Could not connect", CONNECTION_MESSAGE, {{"document", ""}})) return do_register_and_handle(data);
    return nullptr;
}

// `action` is one of the upload routes as a member pointer. It is repeated with handle_errors on
// and retry_later off, so a second local failure shows this dialog again instead of queueing the
// document.
std::optional<bool> Controller::_retry_file_access_problem(UploadRoute action, Document& doc) {
    DocumentPtr hold = _shared(doc);
    logger().warning_extra(_log_extra(&doc, {"Controller#_retry_file_access_problem"}),
                           "Controller#_retry_file_access_problem -> [document=%s]", _name(doc));
    if (_prompt("Access to document failed",
                "The document \"{document}\" could not be accessed locally. Maybe it's in use by another "
                "application. Please close any application that could be accessing the document.\n\nTry again?",
                {{"document", _name(doc)}}))
        return (this->*action)(doc, /*handle_errors=*/true, /*retry_later=*/false);
    return std::nullopt;
}

void Controller::_try_refreshing_metadata(Document& doc, const ClientResult& resp) {
    logger().warning_extra(_log_extra(&doc, {"Controller#_try_refreshing_metadata"}),
                           "Controller#_try_refreshing_metadata -> [document=%s, resp=%s]", _name(doc),
                           describe_result(resp));
    // Only offers the browser, where the credentials can be refreshed; the failed operation is not
    // repeated here.
    if (_prompt("Access unauthorized",
                "The document \"{document}\" could not be accessed on the server side.\n\nStatus: {status}\nReason: "
                "{reason}\n\nPlease open the document in your web browser to refresh your credentials.\n\nRefresh "
                "credentials now?",
                {{"document", _name(doc)}, {"status", _status_text(resp)}, {"reason", resp.reason}}))
        os_adapter.launch_browser(doc.metadata_refresh_url());
}

bool Controller::_handle_lock_conflict(Document& doc, const ClientResult& resp) {
    (void)resp;
    DocumentPtr hold = _shared(doc);
    // Either answer ends the operation with false. Yes keeps the local changes and sends the user
    // to check the document out again; Cancel gives the copy up.
    if (_prompt("Write conflict",
                "Could not lock the document \"{document}\" on the server. Maybe someone else has checked in the "
                "document on the server.\n\nYou must checkout the document again. Local changes are preserved.\n\nDo "
                "you want to open the document in the browser now for checkout?\n\nIf you cancel, your local changes "
                "are discarded and the local copy of your document is moved to the recycle bin.",
                {{"document", _name(doc)}})) {
        doc.unlock();  // in memory only: the saved record keeps its token
        os_adapter.launch_browser(doc.url().value_or(""));
    } else {
        // erase with its defaults moves the local copy to the trash rather than deleting it
        // outright.
        erase(doc);
    }
    return false;
}

void Controller::_precondition_failed_lock(Document& doc) {
    logger().warning_extra(_log_extra(&doc, {"Controller#_precondition_failed_lock"}),
                           "Controller#_precondition_failed_lock -> [document=%s]", _name(doc));
    // A plain alert: the lock belongs to someone else, so there is nothing to repeat or choose.
    _alert("Document locked", "The document \"{document}\" is already locked by someone else. Cannot edit the document.",
           {{"document", _name(doc)}});
}

void Controller::_precondition_failed_unlock(Document& doc) {
    // Logged as an error, unlike the lock-side warning, because the document stays locked on the
    // server after the user's editing.
    logger().error_extra(_log_extra(&doc, {"Controller#_precondition_failed_unlock"}),
                         "Controller#_precondition_failed -> [document=%s]", _name(doc));
    // That the changes were saved is said only when the last upload reached the server (before a
    // restart: when an upload of this editing did; a failed one would have been tried again).
    auto last = _last_upload_ok.find(&doc);
    // The entry counts only while its weak pointer still leads to this very document, so a record
    // left by an erased document at the same address is ignored.
    bool known = last != _last_upload_ok.end() && last->second.first.lock().get() == &doc;
    auto uploaded = doc.metadata.find("uploaded");
    // A known upload decides directly. Otherwise the stored "uploaded" flag decides, and only a
    // true boolean counts. Example: no entry and "uploaded" true gives the "saved successfully"
    // text; an entry with false gives the third text with the path.
    bool saved = known ? last->second.second
                       : uploaded != doc.metadata.end() && uploaded->is_boolean() && uploaded->get<bool>();
    // Nothing says whether the changes reached the server, so the text makes no claim about them.
    if (!known && !saved) {
        _alert("Could not unlock",
               "The document \"{document}\" could not be unlocked on the server side.\n\nPlease contact your "
               "support if this happens more often.",
               {{"document", _name(doc)}});
    } else if (saved) {
        _alert("Could not unlock",
               "The document \"{document}\" could not be unlocked on the server side. Your changes were saved "
               "successfully though.\n\nPlease contact your support if this happens more often.",
               {{"document", _name(doc)}});
    } else {
        // Reached only when the last upload is known to have failed; the path tells the user where
        // the unsent changes are.
        _alert("Could not unlock",
               "The document \"{document}\" could not be unlocked on the server side, and your changes are not "
               "on the server: their last upload did not go through. They are in the local copy:\n{path}\n\nPlease contact "
               "your support if this happens more often.",
               {{"document", _name(doc)}, {"path", unicode::path_to_utf8(doc.filename)}});
    }
}

void Controller::_not_checked_out(Document& doc, const ClientResult& resp) {
    DocumentPtr hold = _shared(doc);
    logger().error_extra(_log_extra(&doc, {"Controller#_not_checked_out"}, &resp),
                         "Controller#_not_checked_out -> [document=%s, resp=%s]", _name(doc), describe_result(resp));
    // Yes opens the document's page in the browser for a new checkout and keeps the copy; Cancel
    // moves the copy to the trash through erase.
    if (_prompt("Document not checked out",
                "The document \"{document}\" cannot be uploaded because it's currently not checked out. Your "
                "changes are not on the server; they are in the local copy:\n{path}\n\nYou must "
                "first checkout the document again. The document will now be opened in the browser, so you can "
                "check it out. Local changes are preserved.\n\nIf you cancel, your local changes are discarded and "
                "the local copy of your document is moved to the recycle bin.",
                {{"document", _name(doc)}, {"path", unicode::path_to_utf8(doc.filename)}}))
        os_adapter.launch_browser(doc.url().value_or(""));
    else
        erase(doc);
}

void Controller::_upload_failed(Document& doc, const ClientResult& resp) {
    logger().error_extra(_log_extra(&doc, {"Controller#_upload_failed"}, &resp),
                         "Controller#_upload_failed -> [document=%s, resp=%s]", _name(doc), describe_result(resp));
    // Only informs: the local copy stays in place, and the user retries by reopening and closing
    // the document.
    _alert("Upload failed",
           "The document \"{document}\" could not be uploaded to the server.\n\nStatus: {status}\nReason: "
           "{reason}\n\nYour changes are not on the server; they are in the local copy:\n{path}\n\nReopen and "
           "close the document to try again.",
           {{"document", _name(doc)}, {"status", _status_text(resp)}, {"reason", resp.reason},
            {"path", unicode::path_to_utf8(doc.filename)}});
}

void Controller::_unexpected_response(Document& doc, const ClientResult& resp) {
    logger().error_extra(_log_extra(&doc, {"Controller#_unexpected_response"}, &resp),
                         "Controller#_unexpected_response -> [document=%s, resp=%s]", _name(doc),
                         describe_result(resp));
    // The fallback for answers no other dialog handles; it shows the raw status and reason and
    // offers no choice.
    _alert("Unexpected error",
           "The document \"{document}\" could not be accessed on the server side.\n\nStatus: {status}\nReason: "
           "{reason}",
           {{"document", _name(doc)}, {"status", _status_text(resp)}, {"reason", resp.reason}});
}

}  // namespace tessark
