// The resumable upload protocol: creation, chunks, the offset question and resumption.
#include "tessark/net/tus_client.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "tessark/base/log.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/unicode.h"
#include "tessark/base/version_read.h"
#include "tessark/net/http/url.h"
#include "tessark/net/upload_chunks.h"
#include "tessark/net/webdav.h"

namespace tessark::tus {

namespace {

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

// The body of the chunk [start, start + length): from the local file, absent when the file is not
// the announced version any more; or from the snapshot. Read errors raise std::system_error.
using ChunkSource = std::function<std::optional<ByteSource>(std::uint64_t start, std::uint64_t length)>;

HeaderMap _tus_headers(const Upload& upload) {
    HeaderMap headers{{"Accept", "application/json"}, {"Tus-Resumable", VERSION}};
    if (upload.auth && !upload.auth->empty()) headers["Authorization"] = *upload.auth;
    return headers;
}

// The headers of a PATCH at `offset`.
HeaderMap _patch_headers(const Upload& upload, std::uint64_t offset) {
    HeaderMap headers = _tus_headers(upload);
    headers["Upload-Offset"] = std::to_string(offset);
    headers["Content-Type"] = "application/offset+octet-stream";
    if (upload.lock_token && !upload.lock_token->empty()) headers["Lock-Token"] = *upload.lock_token;
    return headers;
}

// Sends the version's bytes from `start` to its end to the upload at `location`, in chunks. Each
// PATCH starts at the offset the server confirmed last: a server that kept less than a PATCH
// carried gets the rest again from its offset. The transfer is complete only when the confirmed
// offset is the version's size; an answer without an offset, or one that does not move past the
// PATCH's start or lies beyond the end, ends it incomplete. A chunk that cannot be had because
// the file changed ends the transfer before it goes out.
void _send_chunks(WebDAVClient& client, const Upload& upload, const ChunkSource& chunks, const std::string& location,
                  std::uint64_t start, Transfer& t) {
    std::uint64_t offset = start;
    t.confirmed = start;
    t.complete = start >= t.size;
    while (offset < t.size) {
        std::uint64_t length = std::min<std::uint64_t>(CHUNK_SIZE, t.size - offset);
        HeaderMap headers = _patch_headers(upload, offset);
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
bool _resume(WebDAVClient& client, const Upload& upload, Interrupted& pending, Transfer& t) {
    WebDAVParams params;
    params.url = pending.location;
    ClientResult head = client.request("HEAD", params, std::nullopt, {}, _tus_headers(upload));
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
        t.resp = client.patch(pending.location, _patch_headers(upload, *offset), Body(std::string()));
        return true;
    }
    // The rest of the version the server has the start of, even when the local file has changed
    // since: the outcome then tells that this version is not the current one.
    _send_chunks(
        client, upload,
        [&snapshot](std::uint64_t start, std::uint64_t length) -> std::optional<ByteSource> {
            return snapshot.chunk(start, length);
        },
        pending.location, *offset, t);
    return true;
}

// A new upload: the creation and the chunks from the local file. After a lost connection the
// upload's address and a snapshot of the rest of the version go into `pending`.
void _start(WebDAVClient& client, const Upload& upload, Sleeper& sleeper, std::unique_ptr<Interrupted>& pending,
            Transfer& t) {
    std::unique_ptr<DocumentChunks> chunks;
    try {
        chunks = std::make_unique<DocumentChunks>(upload.file, sleeper);
    } catch (const std::system_error& error) {
        t.file_error = error.what();
        return;
    }
    t.size = chunks->size();
    t.version = chunks->version();
    HeaderMap headers = _tus_headers(upload);
    headers["Upload-Length"] = std::to_string(t.size);
    headers["Upload-Metadata"] = "filename " + base64::encode(unicode::path_to_utf8(upload.file.filename())) +
                                 ",content-type " + base64::encode(upload.content_type);
    const std::string& service_url = upload.service_url;
    t.resp = client.post(service_url, headers);
    t.created = _is_status(t.resp, 201);
    if (!t.created) return;
    logger().info("Controller#upload_via_api() -> created TUS upload.");
    std::string location = t.resp.response ? t.resp.response->header("Location").value_or("") : "";
    // A relative address names a place on the service's server.
    if (!location.empty()) location = http::resolve_url(service_url, location).value_or(location);
    _send_chunks(
        client, upload, [&chunks](std::uint64_t start, std::uint64_t length) { return chunks->chunk(start, length); },
        location, 0, t);
    if (t.resp.status || t.file_error || t.changed || location.empty()) return;
    // The connection was lost: what the server may lack of this version is kept for the next
    // attempt, unless the file is no longer that version.
    try {
        auto snapshot = std::make_unique<UploadSnapshot>(upload.file, t.confirmed, *t.version, sleeper);
        if (!snapshot->intact()) {
            logger().info("Controller#upload_via_api() -> %s changed before its upload was cut off; the next attempt "
                          "starts anew.",
                          unicode::path_to_utf8(upload.file.filename()));
            return;
        }
        auto resume = std::make_unique<Interrupted>();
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

Interrupted::Interrupted() = default;
Interrupted::~Interrupted() = default;

bool Transfer::completed() const {
    return (_is_status(resp, 204) && complete) || (_is_status(resp, 201) && size == 0);
}

TusClient::TusClient(WebDAVClient& client, Sleeper& sleeper) : client_(client), sleeper_(sleeper) {}

Transfer TusClient::send(const Upload& upload, std::unique_ptr<Interrupted>& interrupted) {
    Transfer transfer;
    bool resumed = false;
    if (interrupted) {
        resumed = _resume(client_, upload, *interrupted, transfer);
        if (!resumed) transfer = Transfer();
        // Only a connection lost again keeps the upload for the next attempt.
        if (!resumed || transfer.resp.status || transfer.file_error) interrupted.reset();
    }
    if (!resumed) _start(client_, upload, sleeper_, interrupted, transfer);
    // A version completed on the server that is not the local file's any more is not its
    // current state.
    if (transfer.version && transfer.completed() && !is_version(upload.file, *transfer.version))
        transfer.changed = true;
    return transfer;
}

}  // namespace tessark::tus
