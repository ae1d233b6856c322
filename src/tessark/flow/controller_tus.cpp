// The resumable upload route: the upload goes through the TUS client (tus_client.h), which
// sends one saved version of the local file and keeps an upload cut off by a lost connection for
// the next attempt; here its outcome becomes the document's: a version that changed meanwhile is
// uploaded again later (the background pass after its pause, the retry list at the close), the
// server's refusals become their dialogs.
#include <memory>

#include "tessark/flow/controller.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/tus_client.h"
#include "tessark/net/webdav.h"

namespace tessark {

// A resumable upload waiting to go on after a lost connection.
struct TusResume {
    std::weak_ptr<Document> doc;  // to tell a later document at the same address apart
    std::unique_ptr<tus::Interrupted> upload;
};

bool Controller::upload_via_api(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    // Upload states of documents no longer in work go.
    for (auto it = _tus_resumes.begin(); it != _tus_resumes.end();)
        it = it->second && !it->second->doc.expired() ? std::next(it) : _tus_resumes.erase(it);

    tus::Transfer transfer;
    {
        // A snapshot is made only when the connection is lost, and kept only while the upload can
        // go on: anything else that ends the transfer removes it before the outcome is acted on,
        // so the copy is not kept while a prompt waits.
        std::unique_ptr<tus::Interrupted> interrupted;
        if (auto found = _tus_resumes.find(&doc); found != _tus_resumes.end()) {
            if (found->second->doc.lock() == hold) interrupted = std::move(found->second->upload);
            _tus_resumes.erase(found);
        }
        tus::Upload upload{doc.upload_api_url(), doc.auth(), doc.text("lock-token"), doc.filename,
                           doc.content_type().value_or("")};
        transfer = tus::TusClient(*dav_client, sleeper).send(upload, interrupted);
        if (interrupted) {
            auto resume = std::make_shared<TusResume>();
            resume->doc = hold;
            resume->upload = std::move(interrupted);
            _tus_resumes[&doc] = std::move(resume);
        }
    }
    const ClientResult& resp = transfer.resp;

    if (transfer.file_error) {
        logger().info("Controller#upload_via_api() -> cannot read %s: %s", unicode::path_to_utf8(doc.filename),
                      *transfer.file_error);
        if (!handle_errors) return false;
        return _retry_file_access_problem(&Controller::upload_via_api, doc).value_or(false);
    }
    if (!transfer.created && resp.status == 204) {
        if (handle_errors) _unexpected_response(doc, resp);
        return false;
    }
    if (!resp.status) return _upload_connection_failed(doc, handle_errors, retry_later);
    if (transfer.changed) {
        logger().info("Controller#upload_via_api() -> %s changed while it was uploaded; it is uploaded again later.",
                      _name(doc));
        if (retry_later) _queue_retry(doc);
        return false;
    }
    int status = *resp.status;
    if (transfer.completed()) {
        logger().info("Controller#upload_via_api() -> True (Upload successful)");
        return true;
    }
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, resp);
        return false;
    }
    if (status == 412 || (status == 403 && resp.text && resp.text->find("Document not checked out.") != std::string::npos)) {
        if (!handle_errors) return false;
        _unlock(doc, /*handle_errors=*/false, /*retry_later=*/false, /*erase_when_still_locked=*/false);
        _not_checked_out(doc, resp);
        return false;
    }
    if (handle_errors) _upload_failed(doc, resp);
    return false;
}

}  // namespace tessark
