// The synchronisation pass: documents whose editing ended are synchronised (final upload,
// unlock, check-in or cancel prompt, erase), saved changes of documents still open are uploaded
// in the background, and synchronisations that failed for want of a connection are retried.
#include <algorithm>

#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace {

// Runs a callback when the scope ends, however it ends.
class OnExit {
public:
    explicit OnExit(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~OnExit() {
        if (fn_) fn_();
    }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> fn_;
};

void _call(const std::function<void()>& fn) {
    if (fn) fn();
}

double _number(const Document& doc, const char* key) {
    auto it = doc.metadata.find(key);
    return it != doc.metadata.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool _flag(const Document& doc, const char* key) {
    auto it = doc.metadata.find(key);
    return it != doc.metadata.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<DocumentPtr> Controller::_docs_to_sync() const {
    std::vector<DocumentPtr> due;
    for (const auto& doc : store.documents())
        if (doc->should_sync()) due.push_back(doc);
    return due;
}

bool Controller::_background_upload_due(Document& doc) const {
    if (doc.doz() || !doc.editor_process) return false;
    if (clock.now() - _number(doc, "upload_failed_at") <= RETRY_INTERVAL) return false;
    return doc.is_modified(/*win32api_check=*/false);
}

std::optional<double> Controller::next_pass_in() const {
    if (!store.documents().empty()) return 0.0;
    if (retry_sync_docs.empty()) return std::nullopt;
    return std::max(0.0, last_retry + RETRY_INTERVAL - clock.now());
}

void Controller::sync_all(const std::function<void()>& on_start, const std::function<void()>& on_stop) {
    // 1. Documents whose editing has ended.
    auto ended = _docs_to_sync();
    if (!ended.empty()) {
        _call(on_start);
        OnExit stop([&] { _call(on_stop); });
        for (const auto& doc : ended) {
            // The monitor of the editing that ended goes; one of a reopening during the
            // sync's dialogs stays.
            const EditorProcess* ending = doc->editor_process.get();
            OnExit drop_monitor([&] {
                if (doc->editor_process.get() != ending) return;
                doc->editor_process.reset();
                // A document that stays in work rests: no editor to find again after a restart.
                _forget_editor(*doc);
            });
            sync(doc);
        }
    }

    // 2. Locks of documents still open in their editor, renewed before they time out (a lock
    // let go of here is taken anew by the upload below), and their saved changes.
    for (const auto& doc : store.documents()) {
        if (doc->editor_process) _keep_lock(*doc);
        if (!_background_upload_due(*doc)) continue;
        _call(on_start);
        OnExit stop([&] { _call(on_stop); });
        // The version noted before the upload: a save during it makes the next pass upload again.
        double modified_at = doc->modified_at();
        auto version = file_version(doc->filename);
        if (put(*doc, /*handle_errors=*/false, /*retry_later=*/false)) {
            if (version && version->mtime == modified_at) {
                note_synced(doc->metadata, *version);
            } else {
                doc->metadata["synced_at"] = modified_at;
                doc->metadata.erase("synced_version");
            }
            doc->metadata["uploaded"] = true;
            store.save(*doc);  // what the server holds now counts after a restart too
        } else {
            doc->metadata["upload_failed_at"] = clock.now();
        }
    }

    // 3. Synchronisations to retry, last added first.
    double now = clock.now();
    if (now - last_retry > RETRY_INTERVAL) {
        std::vector<DocumentPtr> taken;
        taken.swap(retry_sync_docs);
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            const DocumentPtr& doc = *it;
            if (doc->editor_process) continue;  // being edited again
            if (!_held_by_store(doc)) {
                // Erased meanwhile (or replaced by a new registration): nothing to act on.
                logger().info("Controller#sync_all() -> [document=%s] no longer in work, retry dropped", _name(*doc));
                continue;
            }
            _call(on_start);
            OnExit stop([&] { _call(on_stop); });
            sync(doc, /*handle_errors=*/false);
        }
        last_retry = now;
    }
}

void Controller::sync(const DocumentPtr& doc_ptr, bool handle_errors) {
    Document& doc = *doc_ptr;
    logger().info("Controller#sync() -> %s", _name(doc));
    if (doc.is_attach_action()) {
        erase(doc, /*trash=*/false);
        return;
    }
    // Dialogs keep handling requests, so the user may open the document again from the browser
    // while one of them waits. The new editing owns the copy from then on: it is neither
    // unlocked nor erased here, and the pass that sees its editor close synchronises it.
    const EditorProcess* ending = doc.editor_process.get();
    auto reopened = [&] {
        bool again = (doc.editor_process && doc.editor_process.get() != ending) || !_held_by_store(doc_ptr);
        if (again) logger().info("Controller#sync() -> [document=%s] opened again meanwhile, left in work", _name(doc));
        return again;
    };
    if (doc.is_modified(/*win32api_check=*/true)) {
        if (!put(doc, handle_errors, /*retry_later=*/true)) return;
        doc.metadata["uploaded"] = true;
        if (reopened()) return;
        if (!unlock(doc, handle_errors, /*retry_later=*/true).value_or(false)) return;
        if (reopened()) return;
        if (!doc.doz()) checkin_dialog(doc, /*uploaded=*/true);
        if (reopened()) return;
        erase(doc, /*trash=*/false);
        return;
    }
    if (!unlock(doc, handle_errors, /*retry_later=*/true).value_or(false)) return;
    if (reopened()) return;
    if (!doc.doz()) checkin_dialog(doc, _flag(doc, "uploaded"));
    if (reopened()) return;
    erase(doc, /*trash=*/false);
}

void Controller::checkin_dialog(Document& doc, bool uploaded) {
    logger().info("Controller#checkin_dialog() -> %s", _name(doc));
    if (doc.modified_on_server()) {
        bool checked_in = os_adapter.checkin_dialog(doc);
        if (checked_in && uploaded) {
            _notify(doc, "Document checked in", "\"{document}\" was saved and checked in on the server.");
        } else if (checked_in) {
            _notify(doc, "Document checked in", "\"{document}\" was checked in on the server.");
        } else if (uploaded) {
            _notify(doc, "Document saved", "\"{document}\" was saved on the server.");
        }
        return;
    }
    if (_prompt("Cancel checkout?", "\"{document}\" was not modified. Would you like to cancel the checkout?",
                {{"document", _name(doc)}})) {
        if (cancel_checkout(doc)) _notify(doc, "Checkout canceled", "\"{document}\" was unlocked on the server.");
    }
}

bool Controller::_checkin_outcome(Document& doc, const ClientResult& resp,
                                  const std::function<std::optional<bool>()>& repeat, bool retry_later) {
    if (!resp.status) return _retry_connection_problem(doc, repeat, retry_later).value_or(false);
    if (*resp.status == 204) return true;
    if (*resp.status == 302 && resp.response && doc.url() && resp.response->header("Location") == doc.url())
        return true;
    _unexpected_response(doc, resp);
    return false;
}

bool Controller::checkin(Document& doc, const std::optional<std::string>& comment_, bool retry_later) {
    logger().info("Controller#checkin() -> %s", unicode::path_to_utf8(doc.filename));
    DocumentPtr hold = _shared(doc);
    if (_release_before_checkin == &doc) {
        // Checked in from the document list: the lock goes now that the user has confirmed.
        _release_before_checkin = nullptr;
        if (doc.is_locked() &&
            !_unlock(doc, /*handle_errors=*/true, retry_later, /*erase_when_still_locked=*/false).value_or(false))
            return false;
    }
    std::string comment = comment_.value_or("");
    HeaderMap headers;
    if (auto auth = doc.auth()) headers["Authorization"] = *auth;
    ClientResult resp;
    if (doc.metadata.contains("upload")) {
        headers["Accept"] = "application/json";
        headers["Content-Type"] = "application/json";
        resp = dav_client->post(doc.checkin_url(), headers, Json{{"comment", comment}});
    } else if (!comment.empty()) {
        FormFields fields{{"form.widgets.comment", comment},
                          {"form.buttons.button_checkin", "Checkin"},
                          {"_authenticator", doc.csrf_token().value_or("")}};
        // The empty field "foo" goes as a part of its own (no file name, no content type): it
        // makes the body multipart/form-data, as the check-in form wants.
        ByteSource nothing{[](char*, std::size_t) -> std::size_t { return 0; }, 0, [] { return true; }};
        Files files{FilePart{"foo", "", nothing, ""}};
        resp = dav_client->post(doc.checkin_url(true), headers, std::nullopt, Body(fields), files,
                                /*allow_redirects=*/false);
    } else {
        resp = dav_client->get(doc.checkin_url(), headers, /*allow_redirects=*/false);
    }
    return _checkin_outcome(doc, resp, [this, &doc, comment, retry_later] {
        return std::optional<bool>(checkin(doc, comment, retry_later));
    }, retry_later);
}

bool Controller::cancel_checkout(Document& doc, bool retry_later) {
    logger().info("Controller#cancel_checkout() -> %s", unicode::path_to_utf8(doc.filename));
    DocumentPtr hold = _shared(doc);
    HeaderMap headers;
    if (auto auth = doc.auth()) headers["Authorization"] = *auth;
    ClientResult resp;
    if (doc.metadata.contains("upload")) {
        headers["Accept"] = "application/json";
        headers["Content-Type"] = "application/json";
        resp = dav_client->post(doc.cancel_checkout_url(), headers);
    } else {
        resp = dav_client->post(doc.cancel_checkout_url(), headers, std::nullopt, Body(), Files(),
                                /*allow_redirects=*/false);
    }
    return _checkin_outcome(doc, resp, [this, &doc, retry_later] {
        return std::optional<bool>(cancel_checkout(doc, retry_later));
    }, retry_later);
}

}  // namespace tessark
