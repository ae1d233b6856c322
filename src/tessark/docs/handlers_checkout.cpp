// Preparing the local working copy: leftovers of earlier edits (pending deletion, outdated
// copy), checkout and lock on the server, and the downloads into the store, the temporary
// folders of an e-mail and the read-only store.
#include <chrono>
#include <cstdint>
#include <cctype>
#include <system_error>
#include <vector>

#include "tessark/docs/document.h"
#include "tessark/docs/metadata_file.h"
#include "tessark/docs/store_lookup.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/docs/desktop_for_documents.h"
#include "tessark/docs/payload_names.h"
#include "tessark/base/util/temp_directory.h"
#include "tessark/base/util/unicode.h"
#include "tessark/base/clock.h"
#include "tessark/net/lock_timeout.h"
#include "tessark/net/webdav.h"

namespace tessark::handlers {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) { return unicode::path_to_utf8(path); }

// A string version is shown without JSON quotes; any other value is dumped. For example, 3 becomes
// "3" and "3" stays 3.
std::string version_text(const Json& version) { return version.is_string() ? version.get<std::string>() : version.dump(); }

// A missing key and a non-string value both give "", so a URL built from it gets an empty segment
// rather than an exception.
std::string text_of(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Streams the answer of a GET into `target` in chunks of StreamedResponse::CHUNK_SIZE. A
// transport failure or a status other than 200 gives DownloadFailed, an operating-system
// error FileIOError; a partly written target is removed again.
void download_to(WebDAVClient& client, const std::string& url, const HeaderMap& headers, const fs::path& target,
                 const Metadata& metadata, Sleeper& sleeper) {
    std::unique_ptr<StreamedResponse> response;
    try {
        // Only a TransportError raised by the request itself becomes DownloadFailed here; a null
        // response or any status but 200 (a redirect included) fails the same way just below.
        response = client.get(url, headers, STREAM);
    } catch (const TransportError& error) {
        logger().warning("File#download -> %s", error.what());
        throw DownloadFailed(metadata);
    }
    if (!response || response->status() != 200) throw DownloadFailed(metadata);
    // Stays false when the body breaks off mid-stream; the check after close() then removes the
    // partial file and raises DownloadFailed.
    bool written = false;
    try {
        const auto started = std::chrono::steady_clock::now();
        std::uint64_t bytes = 0;
        // Opened through the retrying wrappers with the handler's sleeper; a failure still
        // surfacing as std::system_error is caught below.
        RetryingFile out = retrying_open(target, "wb", sleeper);
        std::vector<char> buffer(StreamedResponse::CHUNK_SIZE);
        for (;;) {
            std::size_t n = response->read_into(buffer.data(), buffer.size());
            if (n == 0) break;
            out.write(buffer.data(), n);
            bytes += n;
        }
        out.close();
        written = true;
        logger().info("File#download() -> [bytes=%llu, seconds=%.3f]", static_cast<unsigned long long>(bytes),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    } catch (const TransportError& error) {
        // A transport break while reading is only logged here; `written` is still false, so the
        // partial file is removed after the response is closed.
        logger().warning("File#download -> %s", error.what());
    } catch (const std::system_error& error) {
        // The non-throwing remove overload is used so that a failed removal cannot replace the
        // FileIOError about to be raised.
        std::error_code ec;
        fs::remove(target, ec);
        throw FileIOError(metadata, error.what());
    }
    response->close();
    if (!written) {
        std::error_code ec;
        fs::remove(target, ec);
        throw DownloadFailed(metadata);
    }
}

}  // namespace

// The folder is named by the "checksum" entry set in _augment_metadata. For every action but
// "attach" that is the MD5 of the document URL, so the same URL always maps to the same folder of
// the store.
fs::path File::_working_folder() const { return store_directory / unicode::path_from_utf8(meta_text("checksum")); }

fs::path File::create_working_directory() {
    fs::path folder = _working_folder();
    // A std::system_error from here propagates; fetch_document turns it into FileIOError.
    create_private_directory(folder);
    return folder;
}

// A file named basename + PENDING_DELETION_SUFFIX marks the local copy as waiting for deletion.
// When the marker exists, any copy is moved to the deleted-documents folder, then the stored
// record and the marker are removed. Without a marker nothing is touched.
void File::check_pending_deletion() {
    fs::path folder = _working_folder();
    fs::path file = folder / unicode::path_from_utf8(meta_text("basename"));
    fs::path marker = file;
    marker += PENDING_DELETION_SUFFIX;
    std::error_code ec;
    // With an error_code, exists() answers false on error, so a marker that cannot be checked
    // counts as absent.
    if (!fs::exists(marker, ec)) return;
    if (fs::exists(file, ec)) {
        // Without a store there is no deleted-documents folder, so a present file cannot be moved
        // and the clean-up fails as DeleteIOError.
        if (!store || !store->move_file_to_deleted_docs_folder(file)) throw DeleteIOError(metadata);
    }
    try {
        // The record is removed before the marker. If removing the record throws, the marker
        // survives and the next checkout runs this clean-up again.
        if (fs::exists(folder / METADATA_FILENAME, ec)) retrying_remove(folder / METADATA_FILENAME, sleeper);
        retrying_remove(marker, sleeper);
    } catch (const std::system_error&) {
        throw DeleteIOError(metadata);
    }
}

// Compares the stored record's version with the server's. A missing version on either side becomes
// the UNKNOWN marker and skips the check, as equal versions do (local 3, server 3). On a mismatch,
// an open editor aborts with an alert; otherwise the user must agree to trash the local file.
void File::check_for_old_local_version() {
    if (!store) return;
    auto document = store->get_document(meta_text("checksum"));
    if (!document) return;
    const Json UNKNOWN = "UNKNOWN";
    Json local = document->metadata.contains("version") ? document->metadata["version"] : UNKNOWN;
    Json server = metadata.contains("version") ? metadata["version"] : UNKNOWN;
    logger().info("Local version: %s, server version: %s", version_text(local), version_text(server));
    if (local == UNKNOWN || server == UNKNOWN || local == server) return;

    auto& editor = document->editor_process;
    // The editor's state lives in the stored document, so this reflects the process started for
    // the earlier copy.
    if (editor && editor->is_alive() && editor->is_open()) {
        os_adapter.alert(_("Version conflict"), _("An older version of the document is currently opened. Please "
                                                  "close the document first and try again."));
        throw VersionConflictError(metadata, local, server);
    }
    fs::path file = _working_folder() / unicode::path_from_utf8(meta_text("basename"));
    std::error_code ec;
    // With no local file there is nothing to lose, so the mismatch passes without asking.
    if (!fs::exists(file, ec)) return;
    bool confirmed = os_adapter.prompt(
        _("Version conflict"),
        fill(_("Your local working copy of the document does not match the version on the server!\n\nLocal "
               "version: {local_version}\nServer version: {server_version}\n\nMaybe some local changes were not "
               "saved to the server. If you continue, the local copy will be moved to the trash and the current "
               "version from the server will be downloaded."),
             {{"local_version", version_text(local)}, {"server_version", version_text(server)}}));
    if (!confirmed) throw VersionConflictError(metadata, local, server);
    // A file that cannot be trashed stops the checkout, so the old copy is never silently
    // overwritten.
    if (!os_adapter.move_to_trash(file)) throw DeleteIOError(metadata);
}

// Two server forms. With an "upload" entry, checkout is a JSON POST: 204 succeeds, and 403 is
// accepted only when the status endpoint says the document is checked out by this token's subject.
// Otherwise a GET with the CSRF token as _authenticator must answer 302.
void File::_checkout() {
    std::string url = meta_text("url");
    if (metadata.contains("upload")) {
        HeaderMap headers{{"Authorization", bearer()}, {"Accept", "application/json"}};
        ClientResult result = client.post(url + "/" + meta_text("checkout"), headers);
        if (result.status == 204) return;
        if (result.status == 403) {
            ClientResult status = client.get(url + "/" + meta_text("status"), headers);
            if (status.status == 200 && status.response) {
                Json body = status.response->json();
                // "user" was set from the token's "sub" claim in take_metadata_answer, so this
                // matches the checkout holder against the requesting user.
                if (body.is_object() && body.value("checked_out", Json(false)) == Json(true) &&
                    body.contains("checked_out_by") && metadata.contains("user") &&
                    body["checked_out_by"] == metadata["user"])
                    return;
            }
        }
        throw CheckoutFailed(metadata);
    }
    HeaderMap headers{{"Authorization", bearer()}, {"Accept", "text/plain"}};
    ClientResult result = client.get(url + "/" + meta_text("checkout") + "?_authenticator=" + meta_text("csrf-token"),
                                     headers, /*allow_redirects=*/false);
    // Redirects are not followed, so the Location header can be compared exactly with the document
    // URL. Any other status or location counts as a failed checkout.
    if (result.status == 302 && result.response && result.response->header("Location") == url) return;
    throw CheckoutFailed(metadata);
}

// With a "lock" entry the lock is a JSON POST, accepted when the returned lock's creator is this
// user or it is marked stealable. Otherwise a WebDAV LOCK is sent, reusing any stored lock token
// and cookie. Status 200 records the new token; 423 is accepted as is.
void File::_lock() {
    if (metadata.contains("lock")) {
        HeaderMap headers{{"Authorization", bearer()}, {"Accept", "application/json"}};
        ClientResult result = client.post(meta_text("url") + "/" + meta_text("lock"), headers);
        if (result.status == 200 && result.response) {
            Json body = result.response->json();
            if (body.is_object()) {
                bool own = body.contains("creator") && metadata.contains("user") && body["creator"] == metadata["user"];
                bool stealable = body.value("stealable", Json(false)) == Json(true);
                if (own || stealable) {
                    // A lock granted without a token is held with a null token.
                    bool has_token = body.contains("token") && body["token"].is_string();
                    // A non-string or missing token is stored as JSON null, so the entry always
                    // exists after a granted lock.
                    metadata["lock-token"] = has_token ? body["token"] : Json(nullptr);
                    return;
                }
            }
        }
        throw WebDAVLockFailed(metadata, result);
    }
    WebDAVParams params;
    params.url = meta_text("url");
    // The token may come from the stored record merged in _augment_metadata, which already carries
    // the "opaquelocktoken:" prefix.
    if (auto it = metadata.find("lock-token"); it != metadata.end() && it->is_string())
        params.lock_token = it->get<std::string>();
    params.auth_header = bearer();
    if (auto it = metadata.find("cookie"); it != metadata.end() && it->is_string())
        params.cookie_header = it->get<std::string>();
    ClientResult result = client.lock(params);
    if (result.status == 200) {
        // No token in the answer leaves the entry as JSON null rather than removing it.
        metadata["lock-token"] = result.lock_token ? Json(*result.lock_token) : Json();
        // A lock that times out is renewed while the document is edited (see the controller).
        if (store) note_lock_time(metadata, granted_lock_timeout(result), store->now());
        return;
    }
    // The "lock-token" entry is left as it was, so a token from the merged record stays in use.
    if (result.status == 423) return;  // already locked, as a rule by this user's earlier lock
    throw WebDAVLockFailed(metadata, result);
}

// Downloads the document into its working folder as the normalized base name. It refuses when the
// folder already holds both a record and the file, and moves a recordless copy aside first. It
// then records the file's modification time and version, and sets `filename`.
void File::fetch_document() {
    fs::path folder;
    try {
        folder = create_working_directory();
    } catch (const std::system_error& error) {
        throw FileIOError(metadata, error.what());
    }
    fs::path target = folder / unicode::path_from_utf8(meta_text("basename"));
    std::error_code ec;
    // Both a record and the file mean the copy is already managed; the caller gets
    // DocumentAlreadyExists instead of a download over it.
    if (fs::exists(folder / METADATA_FILENAME, ec) && fs::exists(target, ec)) {
        logger().debug("Skipping file download. Local working copy already exists at %s.", utf8(target));
        throw DocumentAlreadyExists(metadata, meta_text("checksum"));
    }
    // A local copy without a record (the clean-up left it, or its record could not be read) may
    // hold edits that never reached the server: it goes to "Deleted Documents" before the
    // download takes its place, and the download does not start when it cannot.
    if (fs::exists(fs::symlink_status(target, ec))) {
        logger().info("A local copy without a record lies at %s; moving it to the deleted documents.", utf8(target));
        // With a store the copy goes to its deleted-documents folder; for an e-mail's temporary
        // copies (no store) it goes to the system trash.
        bool moved = store ? store->move_file_to_deleted_docs_folder(target) : os_adapter.move_to_trash(target);
        if (!moved) throw DeleteIOError(metadata);
    }
    std::string url = meta_text("url") + "/" + meta_text("download");
    if (metadata.contains("csrf-token")) url += "?_authenticator=" + meta_text("csrf-token");
    HeaderMap headers{{"Authorization", bearer()}};
    // An empty content type sends no Accept header at all.
    if (std::string type = meta_text("content_type"); !type.empty()) headers["Accept"] = type;
    download_to(client, url, headers, target, metadata, sleeper);
    try {
        // The modification time right after the download becomes "synced_at", the reference point
        // for later change checks.
        metadata["synced_at"] = retrying_getmtime(target, sleeper);
    } catch (const std::system_error& error) {
        throw FileIOError(metadata, error.what());
    }
    if (auto version = file_version(target)) note_synced(metadata, *version);
    filename = target;
}

void File::_fetch_files(const fs::path&) {
    HeaderMap headers{{"Authorization", bearer()}};
    if (std::string type = meta_text("content_type"); !type.empty()) headers["Accept"] = type;
    if (!metadata["tempfiles"].is_array()) metadata["tempfiles"] = Json::array();
    // Payloads are iterated by reference, so the "tempfile" written into each lands in
    // metadata["payloads"] too.
    for (auto& payload : metadata["payloads"]) {
        // Each payload's own "document-url" is used; only the first payload's was renamed to "url"
        // in take_metadata_answer.
        std::string url = text_of(payload, "document-url") + "/" + text_of(payload, "download");
        if (payload.contains("csrf-token")) url += "?_authenticator=" + text_of(payload, "csrf-token");
        std::string name = text_of(payload, "filename");
        if (name.empty()) name = text_of(payload, "title");
        fs::path folder;
        try {
            // Each payload gets a fresh temporary folder, so two attachments with the same file
            // name never collide.
            folder = make_temp_directory();
        } catch (const std::system_error& error) {
            throw FileIOError(metadata, error.what());
        }
        fs::path target = folder / unicode::path_from_utf8(names::safe_basename(name));
        try {
            download_to(client, url, headers, target, metadata, sleeper);
        } catch (...) {
            std::error_code ec;
            fs::remove_all(folder, ec);
            throw;
        }
        payload["tempfile"] = utf8(target);
        metadata["tempfiles"].push_back(utf8(target));
    }
    // All entries are checked, including any that were in "tempfiles" before this call. A
    // non-string entry or one that is not a regular file fails the whole fetch as DownloadFailed.
    for (const auto& path : metadata["tempfiles"]) {
        std::error_code ec;
        if (!path.is_string() || !fs::is_regular_file(unicode::path_from_utf8(path.get<std::string>()), ec))
            throw DownloadFailed(metadata);
    }
}

// With more than one payload, each temporary file is copied under its own safe name. With one, it
// is saved as the document's base name. For a document marked "is_new", the sync marks are then
// reset: synced_at becomes 0 and synced_version is dropped.
void File::copy_tempfiles_to_store(const fs::path& directory) {
    Json tempfiles = metadata.contains("tempfiles") && metadata["tempfiles"].is_array() ? metadata["tempfiles"]
                                                                                         : Json::array();
    bool several = metadata.contains("payloads") && metadata["payloads"].is_array() && metadata["payloads"].size() > 1;
    for (const auto& entry : tempfiles) {
        if (!entry.is_string()) continue;
        try {
            // The temporary files are opened and read, never removed here; only the list is
            // cleared at the end.
            RetryingFile stream = retrying_open(unicode::path_from_utf8(entry.get<std::string>()), "rb", sleeper);
            if (several) {
                _copy_file(stream, directory);
            } else {
                _save_file(stream, directory);
                if (metadata.value("is_new", Json(false)) == Json(true)) {
                    metadata["synced_at"] = 0;
                    metadata.erase("synced_version");
                }
            }
        } catch (const std::system_error& error) {
            log::Extra extra;
            extra.exception = error.what();
            logger().log(log::Level::ERROR, "FileIOError while processing JWT metadata.", std::move(extra));
            throw FileIOError(metadata, error.what());
        }
    }
    // Cleared so a later call does not take the same temporary copies in again.
    metadata["tempfiles"] = Json::array();
}

// Copies whatever is left in `stream` from its current position. For a DOZ file that is only the
// document bytes, because the header has already been read.
fs::path File::_write_stream(RetryingFile& stream, const fs::path& target) {
    RetryingFile out = retrying_open(target, "wb", sleeper);
    std::vector<char> buffer(StreamedResponse::CHUNK_SIZE);
    for (;;) {
        std::size_t n = stream.read(buffer.data(), buffer.size());
        if (n == 0) break;
        out.write(buffer.data(), n);
    }
    out.close();
    // Like fetch_document, the written file's modification time becomes "synced_at".
    metadata["synced_at"] = retrying_getmtime(target, sleeper);
    if (auto version = file_version(target)) note_synced(metadata, *version);
    filename = target;
    return target;
}

void File::_save_file(RetryingFile& stream, const fs::path& directory) {
    // Set first because create_working_directory builds the folder from store_directory.
    store_directory = directory;
    fs::path folder = create_working_directory();
    std::error_code ec;
    // Only the record is checked here, unlike fetch_document, so any existing file without a
    // record is overwritten after being trashed.
    if (fs::exists(folder / METADATA_FILENAME, ec)) throw DocumentAlreadyExists(metadata, meta_text("checksum"));
    // Links in the folder's own path are resolved; the base name itself is never followed, so the
    // file stays inside its working folder.
    fs::path target = fs::weakly_canonical(folder) / unicode::path_from_utf8(meta_text("basename"));
    // Anything at the target, even a dangling link, goes to the trash before the new bytes are
    // written.
    if (fs::exists(fs::symlink_status(target, ec))) os_adapter.move_to_trash(target);
    _write_stream(stream, target);
}

void File::_copy_file(RetryingFile& stream, const fs::path& directory) {
    store_directory = directory;
    fs::path folder = create_working_directory();
    // The name comes from the temporary file itself, so with several payloads all copies share one
    // working folder under their own names.
    std::string name = names::safe_basename(utf8(stream.path().filename()));
    _write_stream(stream, folder / unicode::path_from_utf8(name));
}

// Read-only download.

fs::path ViewDocumentHandler::create_working_directory() {
    // get<std::string>() throws when "checksum" is missing; fetch_metadata sets it, so it must run
    // first.
    fs::path folder = directory / unicode::path_from_utf8(metadata["checksum"].get<std::string>());
    create_private_directory(folder);
    return folder;
}

void ViewDocumentHandler::fetch_document() {
    fs::path folder;
    try {
        folder = create_working_directory();
    } catch (const std::system_error& error) {
        throw FileIOError(metadata, error.what());
    }
    fs::path target = folder / unicode::path_from_utf8(normalized_basename());
    std::error_code ec;
    // A copy from an earlier view was left owner-read-only, so write permission is added back
    // before it is removed.
    if (fs::exists(fs::symlink_status(target, ec))) {
        logger().info("Deleting existing file %s...", utf8(target));
        try {
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
            retrying_remove(target, sleeper);
        } catch (const std::system_error& error) {
            log::Extra extra;
            extra.exception = error.what();
            logger().log(log::Level::ERROR, "Could not delete exisiting file.", std::move(extra));
            throw FileIOError(metadata, error.what());
        }
    }
    // The raw token is used here; this handler has no bearer() helper.
    HeaderMap headers{{"Authorization", "Bearer " + jwt}};
    if (auto it = metadata.find("content_type"); it != metadata.end() && it->is_string() && !it->empty())
        headers["Accept"] = it->get<std::string>();
    download_to(client, text_of(metadata, "url") + "/" + text_of(metadata, "download"), headers, target, metadata,
                sleeper);
    try {
        // Replacing the permissions leaves only owner read, marking the viewed copy read-only.
        fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
    } catch (const std::system_error& error) {
        log::Extra extra;
        extra.exception = error.what();
        logger().log(log::Level::ERROR, "Could not set read-only flag on file", std::move(extra));
        throw FileIOError(metadata, error.what());
    }
    try {
        metadata["synced_at"] = retrying_getmtime(target, sleeper);
    } catch (const std::system_error& error) {
        throw FileIOError(metadata, error.what());
    }
    filename = target;
    // Recorded after the download, so the record names the file that was actually written.
    metadata["basename"] = normalized_basename();
}

}  // namespace tessark::handlers
