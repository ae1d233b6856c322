#pragma once
// The record of one document taken from the server: where its local working copy lies, the
// metadata dictionary that the payload handlers filled and the store saves, and the editor
// monitor that watches it while it is open.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tessark/base/editor.h"
#include "tessark/base/util/file_version.h"
#include "tessark/base/util/json.h"

namespace tessark {

class Sleeper;
struct WebDAVParams;

// The "synced_version" entry of a record: the version of the local file that the server holds
// (size, modification and change time, file identity). "synced_at" alone (the modification time)
// misses a save of the same size within the clock's resolution.
Json version_entry(const FileVersion& version);
std::optional<FileVersion> version_from_entry(const Json& entry);
// Notes in `metadata` that the server holds `version` of the local file: "synced_at" its
// modification time and "synced_version" the whole version.
void note_synced(Metadata& metadata, const FileVersion& version);
// Notes when a WebDAV lock was granted or last renewed and for how long: "lock-timeout" (the
// seconds the server granted) and "lock-renewed-at" (`now`). A lock granted without a time-out
// (absent `granted_timeout`) has neither entry; forget_lock_time removes both.
void note_lock_time(Metadata& metadata, std::optional<double> granted_timeout, double now);
void forget_lock_time(Metadata& metadata);

class Document {
public:
    Document(std::filesystem::path filename, Metadata metadata);
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    std::filesystem::path filename;  // the local working file; empty when nothing was stored
    Metadata metadata;               // saved whole by DocumentStore::save
    std::unique_ptr<EditorProcess> editor_process;  // never saved

    // The metadata entry, or null when absent.
    Json entry(const std::string& key) const;
    // The entry when it is a text, else absent.
    std::optional<std::string> text(const std::string& key) const;

    // Plain entries (absent when missing or not a text / number).
    std::optional<std::string> action() const { return text("action"); }
    std::optional<std::string> basename() const { return text("basename"); }
    std::optional<std::string> checksum() const { return text("checksum"); }
    std::optional<std::string> title() const { return text("title"); }
    std::optional<std::string> reauth() const { return text("reauth"); }
    std::optional<std::string> url() const { return text("url"); }
    std::optional<std::string> upload_api() const { return text("upload"); }
    std::optional<std::string> upload_form() const { return text("upload-form"); }
    std::optional<std::string> jwt() const { return text("jwt"); }
    std::optional<std::string> csrf_token() const { return text("csrf-token"); }
    std::optional<double> synced_at() const;

    // Predicates.
    bool doz() const;
    bool is_checkout_action() const;
    bool is_mail_action() const;
    bool is_attach_action() const;
    bool is_oneoffixx_action() const;
    bool is_locked() const;
    bool modified_on_server() const;

    // Derived values. A URL whose entry is missing is formed with an empty text in its place.
    std::optional<std::string> content_type() const;
    std::optional<std::string> auth() const;
    std::string authenticator_querystring() const;
    std::string checkout_path() const;
    std::string checkout_url() const;
    std::string metadata_refresh_url() const;
    std::string upload_api_path() const;
    std::string upload_api_url() const;
    std::string upload_form_path() const;
    std::string upload_form_url() const;
    std::string checkin_url(bool with_comment = false) const;
    std::string lock_url() const;
    std::string unlock_url() const;
    std::string cancel_checkout_url() const;
    WebDAVParams dav_params() const;
    // The local file's modification time; 0.0 when it cannot be read after the retries.
    double modified_at() const;

    // Operations on the in-memory record (saving is DocumentStore::save).
    void lock(const std::string& token);
    void unlock();
    bool should_sync();
    bool is_open();
    // Whether the local file is not the version the server holds: its modification time differs
    // from "synced_at", or, where the record notes the whole version ("synced_version"), any part
    // of the version differs.
    bool is_modified(bool win32api_check = true) const;
    std::string userid() const;

    // The sleeper of the retrying file operations (tests inject one that does not wait).
    Sleeper* sleeper = nullptr;

private:
    std::string _entry_text(const std::string& key) const;
    double _modified_at() const;
};

}  // namespace tessark
