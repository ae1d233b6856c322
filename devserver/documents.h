#pragma once
// A document on the server and the rules of its state: versions with check-in comments, the
// checkout of one user, and the one lock (taken through the JSON lock service or WebDAV) with
// its opaque token. The rules are plain functions on the record; the repository runs them
// under its mutex and saves the record afterwards.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessark::devserver {

using Json = nlohmann::ordered_json;

// Which server variants a document's payload offers:
//   api     "json": JSON checkout (with the status query) and JSON check-in/cancel, and the
//                   resumable upload service; "form": the form checkout and check-in
//   lock    "service": the JSON lock service; "webdav": WebDAV LOCK/UNLOCK
//   upload  "tus" (needs api json), "form", or "webdav" (needs api form)
//   reauth  whether the payload names a credential-refresh page
//   unlock_token  the form of the token that WebDAV UNLOCK takes in its Lock-Token header:
//                 "any" (bare or in angle brackets), "bare" (as the lock answer gave it, 400
//                 for brackets) or "coded" (a Coded-URL "<token>", 400 otherwise, as Apache
//                 mod_dav answers)
struct Profile {
    std::string api = "json";
    std::string lock = "service";
    std::string upload = "tus";
    bool reauth = true;
    std::string unlock_token = "any";
    // The longest WebDAV lock the server grants, in seconds (a longer or infinite request gets
    // this); absent: what the client asks for.
    std::optional<double> lock_timeout;

    Json to_json() const;
    // Missing keys keep their defaults; an invalid value or combination gives an error text.
    static std::optional<Profile> from_json(const Json& value, std::string& error);
};

struct LockInfo {
    std::string token;   // "opaquelocktoken:" and a UUID
    std::string owner;   // the user holding the lock
    std::string kind;    // "service" or "webdav"
    bool stealable = false;
    std::string owner_href;          // what the WebDAV client named as owner
    double created = 0;
    std::optional<double> expires;   // absent: no time-out
    std::string timeout_text(double now) const;  // "Infinite" or "Second-N"
};

struct VersionInfo {
    int number = 0;
    std::string comment;
    std::string user;
    double time = 0;
    uint64_t size = 0;
};

struct DocumentState {
    std::string id;
    std::string title;
    std::string filename;
    std::string content_type;
    Profile profile;
    std::vector<VersionInfo> versions;
    std::optional<std::string> checked_out_by;
    std::optional<LockInfo> lock;
    bool pending_changes = false;  // content changed since the last check-in
    uint64_t size = 0;             // size of the current content
    std::string created_from;      // template id for documents made by a template tool
    // What a hostile server does (the "hostile" profile and the admin interface): the payload's
    // "document-url" when set (a file:, javascript: or UNC address), and a download that
    // answers with a redirect to the server's other origin (127.0.0.1 <-> localhost) and a
    // signed query string.
    std::string document_url;
    bool redirect_download = false;
    double created = 0;
    double modified = 0;

    int version() const { return versions.empty() ? 0 : versions.back().number; }
    Json to_json(double now) const;
    static std::optional<DocumentState> from_json(const Json& value);
};

bool valid_document_id(const std::string& id);
std::string new_lock_token();
// Drops a lock whose time-out has passed; true when it did.
bool expire_lock(DocumentState& doc, double now);

// Checkout of `user`: 0 when newly checked out, 1 when the user holds it already, 2 when
// another user does.
int checkout(DocumentState& doc, const std::string& user);

// Check-in and cancel: 0 done; otherwise the status to answer (412 not checked out, 403
// checked out by another user). The caller moves the content files.
int may_finish_checkout(const DocumentState& doc, const std::string& user);

// JSON lock service. The answer is {"creator", "stealable", "token"} (token null for a
// foreign lock that may not be taken over).
Json service_lock(DocumentState& doc, const std::string& user, double now);
// Answer {"locked": bool}: whether the document is still locked after the call.
Json service_unlock(DocumentState& doc, const std::string& user);

// WebDAV. `timeout` is the parsed Timeout header (absent: no time-out).
int dav_lock(DocumentState& doc, const std::string& user, const std::string& owner_href,
             std::optional<double> timeout, double now);                        // 200 or 423
int dav_refresh(DocumentState& doc, const std::string& user, const std::vector<std::string>& tokens,
                std::optional<double> timeout, double now);                     // 200, 412, 403
int dav_unlock(DocumentState& doc, const std::string& user, const std::string& token);  // 204, 412, 403

// Write access to the content. 0 when allowed, else the status:
//   with `tokens` from an If header (WebDAV PUT): 423 locked and no token submitted or the
//   lock is another user's; 412 a token that is not the document's lock.
int dav_write_access(const DocumentState& doc, const std::string& user, const std::vector<std::string>& tokens);
//   with the single Lock-Token of a resumable upload (empty: none sent): 423 another user's
//   lock or a missing token on the user's lock; 412 a token that is not the document's lock.
int token_write_access(const DocumentState& doc, const std::string& user, const std::string& token);
//   for the upload form (no token): 423 when another user holds the lock.
int form_write_access(const DocumentState& doc, const std::string& user);

// Parses a WebDAV Timeout header: the first acceptable entry ("Infinite" gives no time-out).
std::optional<double> parse_timeout(const std::string& header);

}  // namespace tessark::devserver
