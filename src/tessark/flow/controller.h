#pragma once
// The Controller carries every action from the arriving request text to the clean-up of the
// local copy: it dispatches a request to viewing or editing, takes and releases the server
// lock, starts the editor, uploads saved changes while the editor runs, asks for the check-in
// once the document is closed, and turns every failure into its dialog.
//
// One class, its operations split by concern:
//   controller.cpp          construction, intake and dispatch, edit flow, open, erase
//   controller_sync.cpp     the synchronisation pass, end of editing, check-in and cancel
//   controller_lock.cpp     lock, refresh, unlock and the choice of upload route
//   controller_upload.cpp   the form and WebDAV PUT upload routes
//   controller_tus.cpp      the resumable upload route (TUS, through net/tus_client.h)
//   controller_dialogs.cpp  the failure dialogs, their log records and error-report extras
//   controller_trust.cpp    the trusted servers: whether a request may act for its server
//   controller_resting.cpp  documents in work that no editor holds: their menu entries (open,
//                           check in, discard and release) and the question before a Quit
//
// Everything runs on the thread that handles request texts and runs the sync pass. Dialogs are
// modal and may handle another request meanwhile, which may erase a document an operation is
// working on: every entry point therefore holds the document through a shared pointer for as
// long as it works on it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessark/net/client_result.h"
#include "tessark/net/origins.h"
#include "tessark/docs/document.h"
#include "tessark/docs/document_store.h"
#include "tessark/base/log.h"
#include "tessark/base/util/json.h"
#include "tessark/net/webdav.h"

namespace tessark {

class Clock;
class OSAdapter;

// What a shell's document list offers for one document in work.
enum class DocumentAction { open, check_in, discard };

struct DocumentMenuEntry {
    DocumentAction action;
    std::string label;  // translated
    bool enabled;
};

// The question before a Quit while documents are in work (texts translated).
struct QuitQuestion {
    std::size_t count;  // documents that stay checked out
    std::string title;
    std::string message;
};
class SettingsSource;
struct TusResume;
class Sleeper;
class WebDAVClient;

using DocumentPtr = std::shared_ptr<Document>;

class Controller {
public:
    // Least time between two background uploads of one document after a failed one, and
    // between two workings of the retry list.
    static constexpr double RETRY_INTERVAL = 30.0;
    // Least time between two renewals of a WebDAV lock that times out (they come at half of the
    // time the server granted).
    static constexpr double LOCK_RENEWAL_MINIMUM = 60.0;
    // Longest request text written to the log by the in-progress guard.
    static constexpr std::size_t LOGGED_REQUEST_LENGTH = 300;

    // Building does no work and asks the desktop nothing, so a shell can build the controller
    // before its desktop is complete (main window -> adapter -> controller -> the window learns
    // the controller); `start` then does the work of the start. The client is made in `start`
    // unless one is given; it uses the same clock and sleeper.
    Controller(std::filesystem::path documents_dir, OSAdapter& os_adapter, Clock& clock, Sleeper& sleeper,
               std::shared_ptr<WebDAVClient> dav_client = nullptr);
    // Reloads the documents saved in the store and purges old deleted copies, removes old viewed
    // copies, then makes the client (which reads the proxy settings). Call once, before the
    // first request or pass.
    void start();
    // After the start, before announce_checked_out: every document in work whose record names
    // the editor it was opened in (EDITOR_RECORD_KEY) gets that editor's monitor back when the
    // editor still holds it (the adapter's adopt_editor), and goes on as if Tessark had never
    // stopped: the first pass uploads a save made meanwhile, the close brings the check-in
    // question. The others rest, and the record of an editor that no longer holds its document
    // is forgotten. Answers the number adopted.
    std::size_t adopt_editors();
    // After the start: tells the user once, by a notification, of the documents still checked
    // out to them that no editor holds (nothing when there are none). Answers their number.
    std::size_t announce_checked_out();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // ---- intake, dispatch and edit flow ---------------------------------------------------
    // A new list of the documents in work, in the store's order.
    std::vector<DocumentPtr> documents() const;
    // The "action" claim of the request's token (read without checking the signature), or
    // absent (no claim, not a text, or no token at all, as for a DOZ path).
    static std::optional<std::string> get_action(const std::string& data);
    // Handles one request text; refuses a text whose handling is already in progress.
    DocumentPtr register_and_handle(const std::string& data);
    DocumentPtr do_register_and_handle(const std::string& data);
    DocumentPtr view_document(const std::string& data);
    DocumentPtr edit_document(const std::string& data);
    void attach_to_email(Document& doc);
    // Starts the editor of a document (also to bring back one already in work).
    bool open(Document& doc);
    void erase(Document& doc, bool trash = true, bool keep = false);

    // ---- trusted servers ------------------------------------------------------------------------
    // The server URL a request text acts for: the token's "url" claim (that of the token a
    // deferred action resumes), or the "url" line of a DOZ file's header. Absent when the text
    // names none; its handler then fails before any request.
    std::optional<std::string> server_url_of(const std::string& data) const;
    // The trusted-server lists of the settings.
    origins::TrustLists trust_lists() const;
    // True when the request may act for its server: the origin is on a list, or the user trusts
    // it when asked (it is then added to the user's list). False after an alert or a "No":
    // nothing has been sent, written or locked.
    bool check_server_trust(const std::string& data);

    // ---- synchronisation and check-in -------------------------------------------------------
    void sync_all(const std::function<void()>& on_start = {}, const std::function<void()>& on_stop = {});
    // When a pass next has something to do, in seconds from now: 0 while documents are in work
    // (every tick), the time until the retry list comes due when only that waits, nothing when
    // there is neither. The shells let their tick rest in the last case.
    std::optional<double> next_pass_in() const;
    void sync(const DocumentPtr& doc, bool handle_errors = true);
    std::vector<DocumentPtr> _docs_to_sync() const;
    void checkin_dialog(Document& doc, bool uploaded = true);
    bool checkin(Document& doc, const std::optional<std::string>& comment = std::nullopt, bool retry_later = false);
    bool cancel_checkout(Document& doc, bool retry_later = false);

    // ---- documents in work that no editor holds ("resting") -------------------------------------
    // True for a document in work whose editing has ended or was never resumed after a start:
    // no editor monitor holds it. It is still checked out and locked on the server.
    bool is_resting(const Document& doc) const;
    // The mark a document list shows beside a document's name: a translated text for a resting
    // document, empty for one open in its editor.
    std::string document_mark(const Document& doc) const;
    // The entries of a document's context menu, in order: Open, Check in..., Discard changes and
    // release. While an editor holds the document only Open is enabled (the editor owns the
    // file); a document without a token (a DOZ file) has no check-in.
    std::vector<DocumentMenuEntry> document_menu(const Document& doc) const;
    // Carries out a menu entry; false when it was refused, declined or failed (the document
    // then stays in work as it was, unless the server had already taken the step).
    bool do_document_action(Document& doc, DocumentAction action);
    // Check in...: the changes not yet on the server are uploaded, then the check-in dialog
    // asks for the comment. Confirmed: the lock is released, the document checked in and its
    // local copy erased. Declined: the document stays in work, checked out and locked.
    bool checkin_resting(Document& doc);
    // Discard changes and release: after the user confirms, the lock is released, the checkout
    // cancelled (the server keeps its last version) and the local copy moved to "Deleted
    // Documents". A step the server refuses stops there; the document stays in work.
    bool discard_resting(Document& doc);
    // The question before a Quit: absent when nothing is in work (an e-mail attachment left
    // over is no checkout); otherwise how many documents stay checked out, in the words of the
    // announcement at start.
    std::optional<QuitQuestion> quit_question() const;
    // Before a Quit the user chose: true when nothing is in work or the user, asked the
    // question above, chooses to quit anyway.
    bool confirm_quit();
    // The title of the announcement and of the question before a Quit: "{count} documents are
    // still checked out to you".
    static std::string checked_out_title(std::size_t count);

    // One of the upload routes below.
    using UploadRoute = bool (Controller::*)(Document&, bool, bool);

    // ---- server lock and upload ---------------------------------------------------------------
    bool lock(Document& doc, bool with_modifications = false, bool handle_errors = true, bool retry_later = false);
    bool refresh_lock(Document& doc, bool handle_errors = true, bool retry_later = false);
    // True when released; absent when no lock was held (callers treat it as false).
    std::optional<bool> unlock(Document& doc, bool handle_errors = true, bool retry_later = false);
    bool put(Document& doc, bool handle_errors = true, bool retry_later = false);
    bool upload_via_form(Document& doc, bool handle_errors = true, bool retry_later = false);
    bool upload_via_api(Document& doc, bool handle_errors = true, bool retry_later = false);
    bool upload_via_webdav(Document& doc, bool handle_errors = true, bool retry_later = false);
    // Plain requests through the client, its results unchanged.
    ClientResult get(const std::string& url, const HeaderMap& headers = {}, bool allow_redirects = true);
    std::unique_ptr<StreamedResponse> get(const std::string& url, const HeaderMap& headers, StreamFlag,
                                          bool allow_redirects = true);
    ClientResult post(const std::string& url, const HeaderMap& headers = {},
                      const std::optional<Json>& json = std::nullopt, const Body& data = {}, const Files& files = {},
                      bool allow_redirects = true);

    // ---- fields -----------------------------------------------------------------------------------
    OSAdapter& os_adapter;
    Clock& clock;
    Sleeper& sleeper;
    DocumentStore store;
    ReadOnlyDocumentStore view_store;
    std::shared_ptr<WebDAVClient> dav_client;
    double last_retry = 0.0;                  // seconds since the epoch
    std::vector<DocumentPtr> retry_sync_docs;  // in the order the documents failed
    std::set<std::string> data_beeing_handled;

protected:
    // The internal steps below are the Controller's own; tests reach the failure dialogs one by
    // one through a subclass.
    // ---- failure dialogs ------------------------------------------------------------------------
    // The connection prompt. For a document: "Try again" runs `action` and gives its result;
    // Cancel queues the document for a later retry when retry_later is set and gives false.
    std::optional<bool> _retry_connection_problem(Document& doc, const std::function<std::optional<bool>()>& action,
                                                  bool retry_later = false);
    // The same for a registration: the name shown is empty and "Try again" runs
    // do_register_and_handle(data) again; nothing is queued.
    DocumentPtr _retry_connection_problem(const std::string& data);
    // Called inside a handler of a failed registration of `data` (rethrows to tell the kind).
    DocumentPtr _registration_failed(const std::string& data);
    std::optional<bool> _retry_file_access_problem(UploadRoute action, Document& doc);
    void _try_refreshing_metadata(Document& doc, const ClientResult& resp);
    bool _handle_lock_conflict(Document& doc, const ClientResult& resp);
    void _precondition_failed_lock(Document& doc);
    void _precondition_failed_unlock(Document& doc);
    void _not_checked_out(Document& doc, const ClientResult& resp);
    void _upload_failed(Document& doc, const ClientResult& resp);
    void _unexpected_response(Document& doc, const ClientResult& resp);
    // The extra fields of a failure record: the call stack, the fingerprint, the document's data
    // (none for a request text, doc null) and, when `resp` holds a response, the request that
    // received it with its credentials masked and without its body.
    log::Extra _log_extra(const Document* doc, std::vector<std::string> fingerprint,
                          const ClientResult* resp = nullptr) const;

    // True (after the alert naming the type) when the document's file would run code if the
    // desktop opened it; such a file is never given to the viewer or the editor. `drop_copy`
    // runs before the alert.
    bool _refuse_dangerous_type(const Document& doc, const std::function<void()>& drop_copy = {});

    // Dialog helpers: translate, then fill the placeholders.
    void _alert(const std::string& title, const std::string& message,
                const std::map<std::string, std::string>& values = {});
    bool _prompt(const std::string& title, const std::string& message,
                 const std::map<std::string, std::string>& values = {});
    void _notify(Document& doc, const std::string& title, const std::string& message);
    static std::string _name(const Document& doc);
    // Appends the document to the retry list (only a document the store holds).
    void _queue_retry(Document& doc);
    DocumentPtr _shared(const Document& doc) const;
    bool _held_by_store(const DocumentPtr& doc) const;

    // Lock service answers and the outcome of a lock call that got no response.
    ClientResult _lock_service_request(const std::string& url, Document& doc);
    bool _connection_failed(Document& doc, const std::function<std::optional<bool>()>& repeat, bool handle_errors,
                            bool retry_later);
    // unlock; after a failed upload and inside erase (erase_when_still_locked false) a lock
    // service that still reports the document locked makes the document forget its token and
    // shows "Could not unlock", but does not erase the copy: it holds changes the server does
    // not have, or its caller decides where it goes.
    std::optional<bool> _unlock(Document& doc, bool handle_errors, bool retry_later, bool erase_when_still_locked);
    // The common outcome of the upload routes for an answer without response.
    bool _upload_connection_failed(Document& doc, bool handle_errors, bool retry_later);
    // A check-in or cancel answer: true for 204 or a redirect back to the document.
    bool _checkin_outcome(Document& doc, const ClientResult& resp,
                          const std::function<std::optional<bool>()>& repeat, bool retry_later);
    bool _background_upload_due(Document& doc) const;
    // Keeps in the document's record the editor its monitor follows (editor_record), or forgets
    // it when the monitor follows none; saved when the store holds the document.
    void _note_editor(Document& doc);
    // Forgets the recorded editor (its editing ended); saved when the store holds the document.
    void _forget_editor(Document& doc);
    // Renews the WebDAV lock of a document still open in its editor once half of its time has
    // passed; a lock the server no longer grants is let go of, with a notification.
    void _keep_lock(Document& doc);

    // Resumable uploads cut off by a lost connection, by document: where the upload is and a copy
    // of what the server may lack of the version it sends. The next attempt asks the server how
    // far it got and sends only the rest of that version; any other outcome, and erasing the
    // document, forgets it.
    std::map<const Document*, std::shared_ptr<TusResume>> _tus_resumes;
    // Whether the last upload of a document (by `put`) reached the server; absent while none was
    // tried (the weak pointer tells a later document at the same address apart). The texts after
    // a failed unlock say that the changes were saved only when it did.
    std::map<const Document*, std::pair<std::weak_ptr<Document>, bool>> _last_upload_ok;
    // The document whose lock `checkin` releases before it checks in: set by checkin_resting
    // while its dialog is open, so that the lock goes only once the user has confirmed.
    const Document* _release_before_checkin = nullptr;
};

// The trusted-server lists of a settings source (see origins::TrustLists): both lists as
// stored, and the machine's OnlyTrustedServers (the number 1 or the text "1").
origins::TrustLists read_trust_lists(SettingsSource& source);

}  // namespace tessark
