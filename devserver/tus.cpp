// Resumable uploads: creation (POST to the document's "upload"), PATCH to the returned
// Location, HEAD for the current offset, OPTIONS for discovery.
#include "tus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto.h"
#include "log.h"
#include "server.h"

namespace tessark::devserver {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Registry

void TusUploads::add(const TusUpload& upload) {
    // Replaces any entry that has the same id.
    std::lock_guard<std::mutex> guard(mutex_);
    uploads_[upload.id] = upload;
}

// Returns a copy: later PATCHes change the registry, not the caller's snapshot.
std::optional<TusUpload> TusUploads::find(const std::string& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return std::nullopt;
    return it->second;
}

// Reserves the upload for one PATCH: 404 when the id is unknown, 409 when another PATCH holds it
// or the client's offset differs from the stored one, 0 after setting busy. current is filled
// before the 409 test so the caller can report the stored offset and whether it was busy. Every 0
// result must be followed by release or remove, which PatchSink's destructor and finish provide.
int TusUploads::claim(const std::string& id, uint64_t offset, TusUpload& current) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return 404;
    current = it->second;
    if (it->second.busy || it->second.offset != offset) return 409;
    it->second.busy = true;
    return 0;
}

// Called after each chunk is on disk, so a HEAD during or after an interrupted PATCH reports the
// bytes actually stored, e.g. 4 after one 4-byte chunk of a 10-byte upload.
void TusUploads::advance(const std::string& id, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = uploads_.find(id);
    if (it != uploads_.end()) it->second.offset += bytes;
}

// A missing id is ignored, since remove may have erased the entry already.
void TusUploads::release(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = uploads_.find(id);
    if (it != uploads_.end()) it->second.busy = false;
}

// Deletes the temporary file as well; a removal error is swallowed through the error_code
// overload.
void TusUploads::remove(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return;
    std::error_code ec;
    fs::remove(it->second.file, ec);
    uploads_.erase(it);
}

void TusUploads::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [id, u] : uploads_) {
        std::error_code ec;
        fs::remove(u.file, ec);
    }
    uploads_.clear();
}

// Parses comma-separated "key base64value" pairs, trimming spaces around each pair; a key with no
// value maps to an empty string and an empty header gives an empty map. An empty key or a value
// that base64_decode rejects makes the whole header nullopt. Example: ", x" has an empty first
// pair and fails; "a b," fails too, because the loop runs once more with pos equal to the size and
// finds an empty pair.
std::optional<std::map<std::string, std::string>> parse_upload_metadata(const std::string& header) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    if (header.empty()) return out;
    while (pos <= header.size()) {
        size_t comma = header.find(',', pos);
        std::string pair = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t a = pair.find_first_not_of(' ');
        size_t b = pair.find_last_not_of(' ');
        pair = a == std::string::npos ? "" : pair.substr(a, b - a + 1);
        size_t space = pair.find(' ');
        std::string key = pair.substr(0, space);
        if (key.empty()) return std::nullopt;
        std::string value;
        if (space != std::string::npos) {
            auto decoded = base64_decode(pair.substr(space + 1));
            if (!decoded) return std::nullopt;
            value = *decoded;
        }
        out[key] = value;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Server operations

namespace {

// Accepts digits only (no sign, spaces or exponent) and 1 to 19 characters. Nineteen nines are
// below 2^64, so the sum cannot overflow; "99999999999999999999" (20 digits), "1e3", "-1" and a
// missing header all give nullopt.
std::optional<uint64_t> _decimal(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Adds the Tus-Resumable header the protocol expects on answers.
Response _tus(Response r) {
    r.with("Tus-Resumable", TUS_VERSION);
    return r;
}

// The protocol version check every TUS request except OPTIONS makes.
std::optional<Response> _version_mismatch(const Request& req) {
    // A missing header and a different version both answer 412 with Tus-Version naming the one
    // version offered; each handler that calls this does so first, so such a request never reaches
    // the lock or offset checks.
    auto v = req.header("Tus-Resumable");
    if (v && *v == TUS_VERSION) return std::nullopt;
    Response r = error_response(412, v ? "Unsupported Tus-Resumable version: " + *v + "\n"
                                       : "The Tus-Resumable header is missing.\n");
    r.with("Tus-Version", TUS_VERSION);
    return r;
}

// Checks that the document may take the upload's content from this user now.
int _may_upload(const DocumentState& doc, const std::string& user) {
    // 403 unless the document is checked out by exactly this user; an empty checked_out_by counts
    // as not checked out.
    if (!doc.checked_out_by || *doc.checked_out_by != user) return 403;
    return 0;
}

// Receives one PATCH body at the upload's offset.
class PatchSink : public BodySink {
public:
    // Opens the existing temp file without O_CREAT; if that fails fd_ stays negative and the first
    // write answers 500.
    PatchSink(Repository& repo, TusUploads& uploads, TusUpload upload, std::string lock_token)
        : repo_(repo), uploads_(uploads), upload_(std::move(upload)), lock_token_(std::move(lock_token)) {
        fd_ = ::open(upload_.file.c_str(), O_WRONLY | O_CLOEXEC);
    }
    // Releases the claim unless finish removed the upload, so an aborted, refused or partial PATCH
    // leaves the upload free for the next one.
    ~PatchSink() override {
        if (fd_ >= 0) ::close(fd_);
        if (!released_) uploads_.release(upload_.id);
    }

    // Writes at upload_.offset + written_, the claimed offset plus this PATCH's bytes so far. The
    // length bound repeats the Content-Length check for bodies sent without that header. pwrite
    // loops over short writes and retries EINTR; any other error answers 507.
    std::optional<Response> write(const char* data, size_t size) override {
        if (fd_ < 0) return _end(error_response(500, "The upload file cannot be opened.\n"));
        uint64_t at = upload_.offset + written_;
        if (at + size > upload_.length)
            return _end(error_response(400, "The body goes beyond the announced Upload-Length.\n"));
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return _end(error_response(507, std::string("Cannot store the upload: ") + std::strerror(errno) + "\n"));
            }
            done += static_cast<size_t>(n);
        }
        written_ += size;
        uploads_.advance(upload_.id, size);
        return std::nullopt;
    }

    // Short of the length, answers 204 with the new offset and keeps the entry for the next PATCH.
    // At the length, closes the file and rechecks checkout and lock inside repo_.update, since
    // either can change while the body arrives, then hands the file to replace_content. After a
    // refusal the entry stays, and the destructor releases it.
    Response finish() override {
        uint64_t offset = upload_.offset + written_;
        if (offset < upload_.length) return _end(_tus(Response::empty(204).with("Upload-Offset", std::to_string(offset))));
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // Complete: the document takes the content, if the checkout and the lock still allow it.
        int status = 0;
        bool found = repo_.update(upload_.doc_id, [&](DocumentState& doc, Repository::Files& files) {
            if (_may_upload(doc, upload_.user) != 0) {
                status = 403;
                return;
            }
            if (int s = token_write_access(doc, upload_.user, lock_token_); s != 0) {
                status = s;
                return;
            }
            files.replace_content(doc, upload_.file);
        });
        // update returns false when the document is gone.
        if (!found) status = 404;
        if (status == 403) return _end(error_response(403, "Document not checked out.\n"));
        if (status == 404) return _end(error_response(404, "The document no longer exists.\n"));
        // Any other nonzero status comes from token_write_access: 423 gets the locked text, the
        // rest the mismatch text.
        if (status != 0)
            return _end(error_response(status, status == 423 ? "The document is locked.\n"
                                                              : "The lock token does not match the document's lock.\n"));
        // Removing the entry deletes the registry record and its temp file, so later HEADs and
        // PATCHes on this id get 404; released_ then keeps the destructor from touching it.
        uploads_.remove(upload_.id);
        released_ = true;
        log_info("upload {} complete: {} bytes for document {}", upload_.id, upload_.length, upload_.doc_id);
        return _tus(Response::empty(204).with("Upload-Offset", std::to_string(offset)));
    }

    void abandon() override {}  // the bytes written so far stay; the client may resume

private:
    Response _end(Response r) { return _tus(std::move(r)); }

    Repository& repo_;
    TusUploads& uploads_;
    TusUpload upload_;
    std::string lock_token_;
    int fd_ = -1;
    uint64_t written_ = 0;
    bool released_ = false;
};

}  // namespace

// Makes no Tus-Resumable check; it only announces the version, the creation extension and the size
// limit.
Reply Server::_tus_options(Call& call) {
    Response r = Response::empty(204);
    r.with("Tus-Resumable", TUS_VERSION);
    r.with("Tus-Version", TUS_VERSION);
    r.with("Tus-Extension", "creation");
    r.with("Tus-Max-Size", std::to_string(TUS_MAX_SIZE));
    r.with("Allow", "OPTIONS, POST");
    return Reply::answer(r);
}

// Checks run in this order: version (412), Upload-Defer-Length (400), Upload-Length format (400)
// and size (413), body present (400), metadata (400), then document, checkout and lock. The temp
// file is created only after all of them pass.
Reply Server::_tus_create(Call& call) {
    const Request& req = call.req;
    if (auto bad = _version_mismatch(req)) return Reply::answer(*bad);
    if (req.header("Upload-Defer-Length"))
        return Reply::answer(_tus(error_response(400, "Upload-Defer-Length is not supported.\n")));
    auto length = _decimal(req.header("Upload-Length"));
    if (!length) return Reply::answer(_tus(error_response(400, "Upload-Length must be a non-negative decimal number.\n")));
    if (*length > TUS_MAX_SIZE)
        return Reply::answer(_tus(error_response(413, "Upload-Length exceeds Tus-Max-Size.\n"))
                                 .with("Tus-Max-Size", std::to_string(TUS_MAX_SIZE)));
    if (req.has_body())
        return Reply::answer(_tus(error_response(400, "Creation with upload is not supported: send the data with PATCH.\n")));
    auto metadata = parse_upload_metadata(req.header_or("Upload-Metadata"));
    if (!metadata) return Reply::answer(_tus(error_response(400, "Upload-Metadata is malformed.\n")));

    auto doc = repo_.find(call.doc_id);
    if (!doc) return Reply::answer(_tus(error_response(404, "No such document.\n")));
    if (_may_upload(*doc, call.user) != 0) return Reply::answer(_tus(error_response(403, "Document not checked out.\n")));
    // A nonzero result is answered 423 with the owner of doc->lock in the text.
    if (form_write_access(*doc, call.user) != 0)
        return Reply::answer(_tus(error_response(423, "The document is locked by " + doc->lock->owner + ".\n")));

    TusUpload upload;
    // The id becomes the last path segment of Location, where PATCH and HEAD look it up.
    upload.id = random_hex(16);
    upload.doc_id = call.doc_id;
    upload.user = call.user;
    upload.length = *length;
    upload.file = repo_.new_temp_path();
    upload.filename = metadata->count("filename") ? metadata->at("filename") : "";
    upload.content_type = metadata->count("content-type") ? metadata->at("content-type") : "";
    // O_EXCL refuses an existing path; the file stays empty until PATCHes fill it with pwrite.
    int fd = ::open(upload.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Reply::answer(_tus(error_response(507, "Cannot create the upload file.\n")));
    ::close(fd);
    std::string location = call.doc_url() + "/upload/" + upload.id;
    // A zero-length upload never gets a PATCH, so the empty file goes straight into the document
    // and no entry is registered: Location is still returned, but a HEAD on it answers 404.
    if (*length == 0) {
        // An empty upload is complete on creation.
        int status = 0;
        repo_.update(call.doc_id, [&](DocumentState& d, Repository::Files& files) {
            if (_may_upload(d, call.user) != 0) {
                status = 403;
                return;
            }
            files.replace_content(d, upload.file);
        });
        // No registry entry exists to clean up the refused empty file, so it is deleted here.
        if (status) {
            std::error_code ec;
            fs::remove(upload.file, ec);
            return Reply::answer(_tus(error_response(403, "Document not checked out.\n")));
        }
    } else {
        uploads_.add(upload);
    }
    return Reply::answer(_tus(Response::empty(201).with("Location", location).with("Upload-Offset", "0")));
}

Reply Server::_tus_patch(Call& call) {
    const Request& req = call.req;
    if (auto bad = _version_mismatch(req)) return Reply::answer(*bad);
    if (req.header_or("Content-Type") != "application/offset+octet-stream")
        return Reply::answer(_tus(error_response(415, "Content-Type must be application/offset+octet-stream.\n")));
    auto offset = _decimal(req.header("Upload-Offset"));
    if (!offset) return Reply::answer(_tus(error_response(400, "Upload-Offset must be a non-negative decimal number.\n")));
    // call.rest begins with "upload/"; the rest is the upload id.
    std::string upload_id = call.rest.substr(std::string("upload/").size());

    auto existing = uploads_.find(upload_id);
    // An upload reached through another document's URL is reported as missing.
    if (!existing || existing->doc_id != call.doc_id)
        return Reply::answer(_tus(error_response(404, "No such upload.\n")));
    if (existing->user != call.user) return Reply::answer(_tus(error_response(403, "The upload belongs to another user.\n")));
    // A body that announces its length is refused before any byte is read: 9 bytes at offset 0 of
    // an 8-byte upload answer 400 and the offset stays 0.
    if (auto length = req.content_length(); length && *offset + *length > existing->length)
        return Reply::answer(_tus(error_response(400, "The body goes beyond the announced Upload-Length.\n")));

    // Checkout and lock are checked before the claim, so a refused PATCH never sets busy;
    // PatchSink::finish checks both again when the upload completes.
    auto doc = repo_.find(call.doc_id);
    if (!doc) return Reply::answer(_tus(error_response(404, "No such document.\n")));
    if (_may_upload(*doc, call.user) != 0) return Reply::answer(_tus(error_response(403, "Document not checked out.\n")));
    std::string lock_token = req.header_or("Lock-Token");
    if (int s = token_write_access(*doc, call.user, lock_token); s != 0)
        return Reply::answer(_tus(error_response(
            s, s == 423 ? "The document is locked and the request carries no matching Lock-Token.\n"
                        : "The Lock-Token does not match the document's lock.\n")));

    TusUpload current;
    // claim compares the client's offset under the mutex, so two PATCHes with the same offset
    // cannot both write.
    int claimed = uploads_.claim(upload_id, *offset, current);
    if (claimed == 404) return Reply::answer(_tus(error_response(404, "No such upload.\n")));
    if (claimed == 409) {
        Response r = error_response(409, current.busy ? "Another PATCH is writing to this upload.\n"
                                                      : "Upload-Offset does not match the upload's offset " +
                                                            std::to_string(current.offset) + ".\n");
        r.with("Upload-Offset", std::to_string(current.offset));
        return Reply::answer(_tus(r));
    }
    // From here the sink owns the claim; current carries the offset at which it starts writing.
    return Reply::receive(std::make_unique<PatchSink>(repo_, uploads_, current, lock_token));
}

Reply Server::_tus_head(Call& call) {
    if (auto bad = _version_mismatch(call.req)) return Reply::answer(*bad);
    std::string upload_id = call.rest.substr(std::string("upload/").size());
    auto upload = uploads_.find(upload_id);
    // Another user's or another document's upload answers 404, the same as an unknown id.
    if (!upload || upload->doc_id != call.doc_id || upload->user != call.user)
        return Reply::answer(_tus(error_response(404, "No such upload.\n")));
    Response r = Response::empty(200);
    r.with("Upload-Offset", std::to_string(upload->offset));
    r.with("Upload-Length", std::to_string(upload->length));
    // no-store keeps the offset, which changes with each PATCH, out of caches.
    r.with("Cache-Control", "no-store");
    return Reply::answer(_tus(r));
}

}  // namespace tessark::devserver
