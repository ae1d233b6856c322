// The three routes that send a local file to the server: the server's upload form, the
// resumable-upload service (TUS 1.0.0) and WebDAV PUT. A failed route never falls back to
// another one, and the local file is never touched by a failed upload.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "tessark/controller.h"
#include "tessark/http/url.h"
#include "tessark/handlers.h"
#include "tessark/http/transport.h"
#include "tessark/log.h"
#include "tessark/util/base64.h"
#include "tessark/retrying.h"
#include "tessark/util/unicode.h"
#include "tessark/webdav.h"

namespace tessark {

namespace fs = std::filesystem;

namespace {

constexpr const char* TUS_VERSION = "1.0.0";
constexpr std::size_t COPY_BUFFER = 1024 * 1024;

// A private copy of the local file taken before a resumable upload, so that an editor saving
// again meanwhile cannot change what is sent. It lives in a new owner-only folder; where the
// system allows removing an open file the name is gone at once (an anonymous file), elsewhere
// the file and its folder are removed when the snapshot is closed.
class Snapshot {
public:
    Snapshot(const fs::path& source, Sleeper& sleeper) {
        dir_ = handlers::make_temp_directory();
        path_ = dir_ / "snapshot";
        {
            RetryingFile in = retrying_open(source, "rb", sleeper);
            RetryingFile out = retrying_open(path_, "wbx", sleeper);
            std::string buffer(COPY_BUFFER, '\0');
            for (;;) {
                std::size_t n = in.read(buffer.data(), buffer.size());
                if (n == 0) break;
                out.write(buffer.data(), n);
                size_ += n;
            }
            out.close();
        }
        in_.open(path_, std::ios::binary);
        if (!in_) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot reopen the snapshot");
        std::error_code ec;
        if (fs::remove(path_, ec) && !ec) {
            fs::remove(dir_, ec);
            removed_ = !ec;
        }
    }
    ~Snapshot() {
        in_.close();
        if (removed_) return;
        std::error_code ec;
        fs::remove(path_, ec);
        fs::remove(dir_, ec);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    std::uint64_t size() const { return size_; }

    // The bytes [start, start + length) as a request body; read errors raise std::system_error.
    ByteSource chunk(std::uint64_t start, std::uint64_t length) {
        auto consumed = std::make_shared<std::uint64_t>(0);
        ByteSource source;
        source.length = length;
        source.read = [this, consumed, length](char* buffer, std::size_t size) -> std::size_t {
            std::uint64_t want = std::min<std::uint64_t>(size, length - *consumed);
            if (want == 0) return 0;
            in_.read(buffer, static_cast<std::streamsize>(want));
            auto got = static_cast<std::uint64_t>(in_.gcount());
            if (got < want)
                throw std::system_error(std::make_error_code(std::errc::io_error), "the snapshot ended early");
            *consumed += got;
            return static_cast<std::size_t>(got);
        };
        // A chunk goes out again from its start only while none of it has gone out yet. Once part
        // of it has, the server may have kept that part (a resumable upload keeps what arrived),
        // and the same offset would be refused: the HTTP library then reports the transfer as
        // failed instead of sending it again by itself, and the upload counts as a connection
        // failure, which starts over from a new creation.
        source.rewind = [this, consumed, start] {
            if (*consumed > 0) return false;
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(start));
            *consumed = 0;
            return static_cast<bool>(in_);
        };
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(start));
        return source;
    }

private:
    fs::path dir_;
    fs::path path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    bool removed_ = false;
};

bool _is_status(const ClientResult& resp, int status) { return resp.status && *resp.status == status; }

// What a resumable upload's transfer ended with: the last answer (of the creation or of the last
// PATCH), whether the creation was answered 201, whether every chunk went out (or the server had
// nothing more to take), the snapshot's size, and a read failure of the local file or snapshot.
struct TusTransfer {
    ClientResult resp;
    bool created = false;
    bool complete = true;
    std::uint64_t size = 0;
    std::optional<std::string> file_error;
};

// The creation and the chunks of a resumable upload, sent from a snapshot of the local file.
TusTransfer _tus_transfer(WebDAVClient& client, Document& doc, Sleeper& sleeper) {
    TusTransfer t;
    std::unique_ptr<Snapshot> snapshot;
    try {
        snapshot = std::make_unique<Snapshot>(doc.filename, sleeper);
    } catch (const std::system_error& error) {
        t.file_error = error.what();
        return t;
    }
    t.size = snapshot->size();
    std::string auth = doc.auth().value_or("");
    HeaderMap headers{{"Accept", "application/json"},
                      {"Tus-Resumable", TUS_VERSION},
                      {"Upload-Length", std::to_string(t.size)},
                      {"Upload-Metadata", "filename " +
                                              base64::encode(unicode::path_to_utf8(doc.filename.filename())) +
                                              ",content-type " + base64::encode(doc.content_type().value_or(""))}};
    if (!auth.empty()) headers["Authorization"] = auth;
    std::string service_url = doc.upload_api_url();
    t.resp = client.post(service_url, headers);
    t.created = _is_status(t.resp, 201);
    if (!t.created) return t;
    logger().info("Controller#upload_via_api() -> created TUS upload.");
    std::string location = t.resp.response ? t.resp.response->header("Location").value_or("") : "";
    // A relative address names a place on the service's server.
    if (!location.empty()) location = http::resolve_url(service_url, location).value_or(location);
    std::string offset = "0";
    std::uint64_t sent = 0;
    while (sent < t.size) {
        std::uint64_t length = std::min<std::uint64_t>(Controller::TUS_CHUNK_SIZE, t.size - sent);
        HeaderMap patch_headers{{"Accept", "application/json"},
                                {"Tus-Resumable", TUS_VERSION},
                                {"Upload-Offset", offset},
                                {"Content-Type", "application/offset+octet-stream"}};
        if (!auth.empty()) patch_headers["Authorization"] = auth;
        if (auto token = doc.text("lock-token"); token && !token->empty()) patch_headers["Lock-Token"] = *token;
        try {
            t.resp = client.patch(location, patch_headers, Body(snapshot->chunk(sent, length)));
        } catch (const std::system_error& error) {
            t.file_error = error.what();
            break;
        }
        sent += length;
        if (!_is_status(t.resp, 204)) break;
        auto next = t.resp.response ? t.resp.response->header("Upload-Offset") : std::nullopt;
        if (!next || next->empty()) {
            // The server did not say where to go on: chunks that remain were not sent.
            t.complete = sent >= t.size;
            break;
        }
        offset = *next;
        logger().info("Controller#upload_via_api() -> TUS PATCH status=%s, Upload-Offset=%s.",
                      std::to_string(*t.resp.status), offset);
    }
    return t;
}

}  // namespace

bool Controller::_upload_connection_failed(Document& doc, bool handle_errors, bool retry_later) {
    if (handle_errors) {
        return _retry_connection_problem(doc, [this, &doc, retry_later] {
            return std::optional<bool>(put(doc, /*handle_errors=*/true, retry_later));
        }, retry_later).value_or(false);
    }
    if (retry_later) _queue_retry(doc);
    return false;
}

bool Controller::upload_via_form(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    auto file_problem = [&](const std::string& error) {
        logger().info("Controller#upload_via_form() -> cannot read %s: %s", unicode::path_to_utf8(doc.filename), error);
        if (!handle_errors) return false;
        return _retry_file_access_problem(&Controller::upload_via_form, doc).value_or(false);
    };
    HeaderMap headers;
    if (auto auth = doc.auth()) headers["Authorization"] = *auth;
    FormFields fields{{"form.widgets.file.action", "replace"},
                      {"form.buttons.upload", "tk-file-upload"},
                      {"_authenticator", doc.csrf_token().value_or("")}};
    ClientResult resp;
    std::optional<std::string> read_error;
    {
        // The local file is closed again before anything acts on the outcome: a file still
        // open in this process could be neither moved to the trash nor deleted on Windows.
        RetryingFile file;
        try {
            file = retrying_open(doc.filename, "rb", sleeper);
            Files files{FilePart{"form.widgets.file", _name(doc), ByteSource::from_file(file),
                                 doc.content_type().value_or("application/octet-stream")}};
            resp = dav_client->post(doc.upload_form_url(), headers, std::nullopt, Body(fields), files,
                                    /*allow_redirects=*/true);
        } catch (const std::system_error& error) {
            read_error = error.what();
        }
    }
    if (read_error) return file_problem(*read_error);

    if (!resp.status) return _upload_connection_failed(doc, handle_errors, retry_later);
    int status = *resp.status;
    if (status == 204) return true;
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, resp);
        return false;
    }
    if (status == 412) {
        // Shown also without dialogs: the user must check the document out again.
        _unlock(doc, /*handle_errors=*/false, /*retry_later=*/false, /*erase_when_still_locked=*/false);
        _not_checked_out(doc, resp);
        return false;
    }
    if (handle_errors) _unexpected_response(doc, resp);
    return false;
}

bool Controller::upload_via_api(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    // The snapshot lives only inside the transfer: it is gone before anything acts on the
    // outcome, so "Try again" in a prompt takes a new one and the old copy is not kept meanwhile.
    const TusTransfer transfer = _tus_transfer(*dav_client, doc, sleeper);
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

bool Controller::upload_via_webdav(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    std::optional<ClientResult> resp = dav_client->put(doc.dav_params(), doc.filename, doc.content_type());
    if (!resp) {
        logger().info("Controller#upload_via_webdav() -> cannot read %s", unicode::path_to_utf8(doc.filename));
        if (!handle_errors) return false;
        return _retry_file_access_problem(&Controller::upload_via_webdav, doc).value_or(false);
    }
    if (!resp->status) return _upload_connection_failed(doc, handle_errors, retry_later);
    int status = *resp->status;
    if (status / 100 == 2) {
        _notify(doc, "Document saved", "\"{document}\" was saved on the server.");
        return true;
    }
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, *resp);
        return false;
    }
    if (handle_errors) _unexpected_response(doc, *resp);
    return false;
}

}  // namespace tessark
