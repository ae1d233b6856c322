// The resumable upload route (TUS 1.0.0): a creation announcing the length of one saved version
// of the local file, then that version in chunks of TUS_CHUNK_SIZE as PATCH requests. Each chunk
// is sent straight from the local file (controller_snapshot.h), so the upload costs about as much
// as sending the file once, and what the server receives is one version of the file:
//  - a file that changes while the chunks go out is caught before the next chunk, or before the
//    last bytes of the version: nothing more is sent, the server never completes that upload,
//    the route answers false without a dialog, and the document is uploaded again later (the
//    background pass after its pause, the retry list at the close);
//  - a connection lost in the middle keeps the upload's address and a snapshot of the rest of
//    the version; the next attempt asks the server for the upload's offset (HEAD) and sends only
//    what it lacks, from the snapshot even when the local file has changed since. An upload so
//    completed whose version is no longer the local file's is not reported as the current state
//    either.
#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "tessark/flow/controller.h"
#include "tessark/flow/controller_snapshot.h"
#include "tessark/net/http/url.h"
#include "tessark/base/version_read.h"
#include "tessark/base/log.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

// A resumable upload waiting to go on after a lost connection.
struct TusResume {
    std::weak_ptr<Document> doc;  // to tell a later document at the same address apart
    std::string location;
    std::unique_ptr<UploadSnapshot> snapshot;
};

namespace {

constexpr const char* TUS_VERSION = "1.0.0";

bool _is_status(const ClientResult& resp, int status) { return resp.status && *resp.status == status; }

std::optional<std::uint64_t> _decimal(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// What a resumable upload's transfer ended with: the last answer (of the creation, the offset
// question or the last PATCH), whether an upload exists on the server (created now or earlier),
// whether the server confirmed every byte (or had nothing more to take), the announced size, the
// last offset the server confirmed, a read failure of the local file or snapshot, and whether the
// version sent is not (or no longer) the local file's.
struct TusTransfer {
    ClientResult resp;
    bool created = false;
    bool complete = true;
    std::uint64_t size = 0;
    std::uint64_t confirmed = 0;
    std::optional<std::string> file_error;
    bool changed = false;
    std::optional<FileVersion> version;  // the version announced
};

// The body of the chunk [start, start + length): from the local file, absent when the file is not
// the announced version any more; or from the snapshot. Read errors raise std::system_error.
using ChunkSource = std::function<std::optional<ByteSource>(std::uint64_t start, std::uint64_t length)>;

HeaderMap _tus_headers(const Document& doc) {
    HeaderMap headers{{"Accept", "application/json"}, {"Tus-Resumable", TUS_VERSION}};
    if (auto auth = doc.auth(); auth && !auth->empty()) headers["Authorization"] = *auth;
    return headers;
}

// Sends the version's bytes from `start` to its end to the upload at `location`, in chunks. Each
// PATCH starts at the offset the server confirmed last: a server that kept less than a PATCH
// carried gets the rest again from its offset. The transfer is complete only when the confirmed
// offset is the version's size; an answer without an offset, or one that does not move past the
// PATCH's start or lies beyond the end, ends it incomplete. A chunk that cannot be had because
// the file changed ends the transfer before it goes out.
void _send_chunks(WebDAVClient& client, Document& doc, const ChunkSource& chunks, const std::string& location,
                  std::uint64_t start, TusTransfer& t) {
    std::uint64_t offset = start;
    t.confirmed = start;
    t.complete = start >= t.size;
    while (offset < t.size) {
        std::uint64_t length = std::min<std::uint64_t>(Controller::TUS_CHUNK_SIZE, t.size - offset);
        HeaderMap headers = _tus_headers(doc);
        headers["Upload-Offset"] = std::to_string(offset);
        headers["Content-Type"] = "application/offset+octet-stream";
        if (auto token = doc.text("lock-token"); token && !token->empty()) headers["Lock-Token"] = *token;
        try {
            std::optional<ByteSource> body = chunks(offset, length);
            if (!body) {
                t.changed = true;
                return;
            }
            t.resp = client.patch(location, headers, Body(std::move(*body)));
        } catch (const FileChanged&) {
            // Cut off before its last bytes: the server does not complete this upload.
            t.changed = true;
            return;
        } catch (const std::system_error& error) {
            t.file_error = error.what();
            return;
        }
        if (!_is_status(t.resp, 204)) return;
        auto text = t.resp.response ? t.resp.response->header("Upload-Offset") : std::nullopt;
        auto next = _decimal(text);
        if (!next || *next <= offset || *next > t.size) {
            logger().info("Controller#upload_via_api() -> TUS PATCH at Upload-Offset=%s answered Upload-Offset=%s; "
                          "the upload is not complete.",
                          std::to_string(offset), text.value_or("(none)"));
            return;
        }
        logger().info("Controller#upload_via_api() -> TUS PATCH status=%s, Upload-Offset=%s.",
                      std::to_string(*t.resp.status), *text);
        if (*next < offset + length)
            logger().info("Controller#upload_via_api() -> the server kept %s of %s bytes; the rest goes again.",
                          std::to_string(*next - offset), std::to_string(length));
        offset = *next;
        t.confirmed = offset;
    }
    t.complete = true;
}

// Goes on with an upload cut off earlier: the server's offset, then the rest from the snapshot.
// False when that upload cannot go on (gone, or an offset that does not fit) and a new one must
// start; the transfer then holds nothing yet.
bool _resume(WebDAVClient& client, Document& doc, TusResume& pending, TusTransfer& t) {
    WebDAVParams params;
    params.url = pending.location;
    ClientResult head = client.request("HEAD", params, std::nullopt, {}, _tus_headers(doc));
    UploadSnapshot& snapshot = *pending.snapshot;
    if (!head.status) {
        // Still no connection: the upload stays as it is for the next attempt.
        t.resp = head;
        t.created = true;
        t.size = snapshot.size();
        return true;
    }
    auto offset = head.response ? _decimal(head.response->header("Upload-Offset")) : std::nullopt;
    if (!_is_status(head, 200) || !offset || *offset > snapshot.size() || *offset < snapshot.start()) {
        logger().info("Controller#upload_via_api() -> the interrupted upload cannot go on (%s), starting anew.",
                      describe_result(head));
        return false;
    }
    logger().info("Controller#upload_via_api() -> resuming TUS upload at Upload-Offset=%s of %s.",
                  std::to_string(*offset), std::to_string(snapshot.size()));
    t.created = true;
    t.size = snapshot.size();
    t.version = snapshot.version();
    t.resp = head;
    if (*offset == t.size) {
        // Every byte arrived but not the answer that completes the upload: an empty PATCH does.
        HeaderMap headers = _tus_headers(doc);
        headers["Upload-Offset"] = std::to_string(*offset);
        headers["Content-Type"] = "application/offset+octet-stream";
        if (auto token = doc.text("lock-token"); token && !token->empty()) headers["Lock-Token"] = *token;
        t.resp = client.patch(pending.location, headers, Body(std::string()));
        return true;
    }
    // The rest of the version the server has the start of, even when the local file has changed
    // since: the outcome then tells that this version is not the current one.
    _send_chunks(
        client, doc,
        [&snapshot](std::uint64_t start, std::uint64_t length) -> std::optional<ByteSource> {
            return snapshot.chunk(start, length);
        },
        pending.location, *offset, t);
    return true;
}

// A new upload: the creation and the chunks from the local file. After a lost connection the
// upload's address and a snapshot of the rest of the version go into `pending`.
void _start(WebDAVClient& client, Document& doc, Sleeper& sleeper, std::shared_ptr<TusResume>& pending,
            TusTransfer& t) {
    std::unique_ptr<DocumentChunks> chunks;
    try {
        chunks = std::make_unique<DocumentChunks>(doc.filename, sleeper);
    } catch (const std::system_error& error) {
        t.file_error = error.what();
        return;
    }
    t.size = chunks->size();
    t.version = chunks->version();
    HeaderMap headers = _tus_headers(doc);
    headers["Upload-Length"] = std::to_string(t.size);
    headers["Upload-Metadata"] = "filename " + base64::encode(unicode::path_to_utf8(doc.filename.filename())) +
                                 ",content-type " + base64::encode(doc.content_type().value_or(""));
    std::string service_url = doc.upload_api_url();
    t.resp = client.post(service_url, headers);
    t.created = _is_status(t.resp, 201);
    if (!t.created) return;
    logger().info("Controller#upload_via_api() -> created TUS upload.");
    std::string location = t.resp.response ? t.resp.response->header("Location").value_or("") : "";
    // A relative address names a place on the service's server.
    if (!location.empty()) location = http::resolve_url(service_url, location).value_or(location);
    _send_chunks(
        client, doc, [&chunks](std::uint64_t start, std::uint64_t length) { return chunks->chunk(start, length); },
        location, 0, t);
    if (t.resp.status || t.file_error || t.changed || location.empty()) return;
    // The connection was lost: what the server may lack of this version is kept for the next
    // attempt, unless the file is no longer that version.
    try {
        auto snapshot = std::make_unique<UploadSnapshot>(doc.filename, t.confirmed, *t.version, sleeper);
        if (!snapshot->intact()) {
            logger().info("Controller#upload_via_api() -> %s changed before its upload was cut off; the next attempt "
                          "starts anew.",
                          unicode::path_to_utf8(doc.filename.filename()));
            return;
        }
        auto resume = std::make_shared<TusResume>();
        resume->location = location;
        resume->snapshot = std::move(snapshot);
        pending = std::move(resume);
    } catch (const std::system_error& error) {
        logger().info("Controller#upload_via_api() -> cannot keep the rest of the upload (%s); the next attempt "
                      "starts anew.",
                      error.what());
    }
}

}  // namespace

bool Controller::upload_via_api(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    // Upload states of documents no longer in work go.
    for (auto it = _tus_resumes.begin(); it != _tus_resumes.end();)
        it = it->second && !it->second->doc.expired() ? std::next(it) : _tus_resumes.erase(it);

    TusTransfer transfer;
    {
        // A snapshot is made only when the connection is lost, and kept only while the upload can
        // go on: anything else that ends the transfer removes it before the outcome is acted on,
        // so the copy is not kept while a prompt waits.
        std::shared_ptr<TusResume> pending;
        if (auto found = _tus_resumes.find(&doc); found != _tus_resumes.end()) {
            if (found->second->doc.lock() == hold) pending = found->second;
            _tus_resumes.erase(found);
        }
        bool resumed = false;
        if (pending) {
            resumed = _resume(*dav_client, doc, *pending, transfer);
            if (!resumed) transfer = TusTransfer();
            // Only a connection lost again keeps the upload for the next attempt.
            if (!resumed || transfer.resp.status || transfer.file_error) pending.reset();
        }
        if (!resumed) _start(*dav_client, doc, sleeper, pending, transfer);
        if (pending) {
            pending->doc = hold;
            _tus_resumes[&doc] = pending;
        }
        // A version completed on the server that is not the local file's any more is not the
        // document's current state.
        bool completed = (_is_status(transfer.resp, 204) && transfer.complete) ||
                         (_is_status(transfer.resp, 201) && transfer.size == 0);  // empty: on creation
        if (transfer.version && completed) {
            if (!is_version(doc.filename, *transfer.version)) transfer.changed = true;
        }
    }
    const ClientResult& resp = transfer.resp;

    if (transfer.file_error) {
        logger().info("Controller#upload_via_api() -> cannot read %s: %s", unicode::path_to_utf8(doc.filename),
                      *transfer.file_error);
        if (!handle_errors) return false;
        return _retry_file_access_problem(&Controller::upload_via_api, doc).value_or(false);
    }
    if (!transfer.created && _is_status(resp, 204)) {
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
    // An empty file is complete once its upload has been created.
    if ((status == 204 && transfer.complete) || (status == 201 && transfer.size == 0)) {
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
