/*
 * Gives a Document (a local file plus its JSON metadata object) typed access to that metadata, and
 * builds the server URLs from it. It also decides whether the local file changed since its last
 * sync. Free helpers turn a FileVersion into its JSON entry and back, and record sync and
 * lock-renewal data in a metadata object. The URL builders join the "url" entry with path entries,
 * reading absent or non-string entries as "". is_modified compares the file's modification time
 * and version with what note_synced stored. userid reads the user name from an "__ac" cookie or a
 * Basic auth entry.
 */
#include "tessark/docs/document.h"

#include <cmath>
#include <system_error>

#include "tessark/base/clock.h"
#include "tessark/base/log.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/exclusive_mtime.h"
#include "tessark/base/util/mime.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace {

// True for JSON true; for an absent entry the given default; null and false are false; any
// other value counts as true.
bool truthy(const Metadata& object, const char* key, bool absent) {
    // A metadata value that is not an object counts as absent, and numbers count as true, so
    // {"attach": 0} gives true.
    if (!object.is_object()) return absent;
    auto it = object.find(key);
    if (it == object.end()) return absent;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_null()) return false;
    return true;
}

// Drops `skip` bytes, rejects invalid UTF-8 and cuts at the first `end`: "user:pw" with skip 0 and
// ':' gives "user". Text no longer than `skip` gives "".
std::optional<std::string> decode_user(const std::optional<std::string>& raw, std::size_t skip, char end) {
    if (!raw) return std::nullopt;
    std::string rest = raw->size() > skip ? raw->substr(skip) : std::string();
    if (!unicode::is_valid_utf8(rest)) return std::nullopt;
    return rest.substr(0, rest.find(end));
}

}  // namespace

// The field names are the ones version_from_entry reads back.
Json version_entry(const FileVersion& version) {
    return Json{{"size", version.size},
                {"mtime", version.mtime},
                {"changed", version.changed},
                {"id", version.id},
                {"volume", version.volume}};
}

std::optional<FileVersion> version_from_entry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto unsigned_of = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = entry.find(key);
        // size, id and volume must be unsigned JSON integers, so a negative or fractional value
        // rejects the whole entry; mtime and changed accept any number.
        if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    auto number_of = [&](const char* key) -> std::optional<double> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    auto size = unsigned_of("size"), id = unsigned_of("id"), volume = unsigned_of("volume");
    auto mtime = number_of("mtime"), changed = number_of("changed");
    // A partial entry yields no version, which is_modified treats as no noted version.
    if (!size || !id || !volume || !mtime || !changed) return std::nullopt;
    return FileVersion{*size, *mtime, *changed, *id, *volume};
}

// synced_at is the time is_modified compares exactly with the file's current modification time.
void note_synced(Metadata& metadata, const FileVersion& version) {
    metadata["synced_at"] = version.mtime;
    metadata["synced_version"] = version_entry(version);
}

void note_lock_time(Metadata& metadata, std::optional<double> granted_timeout, double now) {
    // Without a granted timeout both entries go, so no stale renewal time survives.
    if (!granted_timeout) {
        forget_lock_time(metadata);
        return;
    }
    metadata["lock-timeout"] = *granted_timeout;
    metadata["lock-renewed-at"] = now;
}

void forget_lock_time(Metadata& metadata) {
    metadata.erase("lock-timeout");
    metadata.erase("lock-renewed-at");
}

Document::Document(std::filesystem::path filename, Metadata metadata)
    : filename(std::move(filename)), metadata(metadata.is_object() ? std::move(metadata) : Metadata::object()) {}

Document::~Document() = default;

Json Document::entry(const std::string& key) const {
    auto it = metadata.find(key);
    // An absent entry answers a null Json.
    return it == metadata.end() ? Json() : *it;
}

std::optional<std::string> Document::text(const std::string& key) const {
    auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string Document::_entry_text(const std::string& key) const { return text(key).value_or(""); }

std::optional<double> Document::synced_at() const {
    auto it = metadata.find("synced_at");
    if (it == metadata.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// True when "jwt" is absent or null; such documents authenticate with the "auth" entry and refresh
// through "/external_edit".
bool Document::doz() const {
    auto it = metadata.find("jwt");
    return it == metadata.end() || it->is_null();
}

// An empty or non-string "jwt" makes none of the action checks true.
bool Document::is_checkout_action() const { return !_entry_text("jwt").empty() && action() == "checkout"; }
bool Document::is_mail_action() const { return !_entry_text("jwt").empty() && action() == "attach"; }

// A mail action attaches unless flags.attach is false or null: {"flags": {"attach": false}} is
// mail without attach, and no flags entry means attach.
bool Document::is_attach_action() const {
    if (!is_mail_action()) return false;
    auto flags = metadata.find("flags");
    if (flags == metadata.end()) return true;
    return truthy(*flags, "attach", true);
}

bool Document::is_oneoffixx_action() const { return !_entry_text("jwt").empty() && action() == "oneoffixx"; }

bool Document::is_locked() const { return metadata.contains("lock-token"); }

bool Document::modified_on_server() const {
    // A missing "has_pending_changes" counts as true, so only an explicit false or null together
    // with a falsy "uploaded" answers false.
    return truthy(metadata, "has_pending_changes", true) || truthy(metadata, "uploaded", false);
}

std::optional<std::string> Document::content_type() const {
    // A stored content type wins over guessing from the file name's extension.
    if (auto type = text("content_type")) return type;
    return mime::guess_type(unicode::path_to_utf8(filename.filename()));
}

std::optional<std::string> Document::auth() const {
    // Documents with a jwt answer "Bearer " plus the jwt; the others answer the "auth" entry as
    // stored, or absent.
    if (!doz()) return "Bearer " + _entry_text("jwt");
    return text("auth");
}

std::string Document::authenticator_querystring() const { return "?_authenticator=" + _entry_text("csrf-token"); }
std::string Document::checkout_path() const { return "/" + _entry_text("checkout"); }
std::string Document::checkout_url() const {
    return _entry_text("url") + checkout_path() + authenticator_querystring();
}

std::string Document::metadata_refresh_url() const {
    if (doz()) return _entry_text("url") + "/external_edit";
    if (metadata.contains("reauth")) return _entry_text("url") + "/" + _entry_text("reauth");
    // The parameters start with "&" because checkout_url already carries the query.
    return checkout_url() + "&mode=external&reauth=1";
}

std::string Document::upload_api_path() const { return "/" + _entry_text("upload"); }
std::string Document::upload_api_url() const { return _entry_text("url") + upload_api_path(); }
std::string Document::upload_form_path() const { return "/" + _entry_text("upload-form"); }
std::string Document::upload_form_url() const { return _entry_text("url") + upload_form_path(); }

std::string Document::checkin_url(bool with_comment) const {
    // An "upload" entry selects the "checkin" path and ignores with_comment; only the path without
    // a comment carries the authenticator query.
    if (metadata.contains("upload")) return _entry_text("url") + "/" + _entry_text("checkin");
    if (with_comment) return _entry_text("url") + "/" + _entry_text("checkin-with-comment");
    return _entry_text("url") + "/" + _entry_text("checkin-without-comment") + authenticator_querystring();
}

std::string Document::lock_url() const { return _entry_text("url") + "/" + _entry_text("lock"); }
std::string Document::unlock_url() const { return _entry_text("url") + "/" + _entry_text("unlock"); }
std::string Document::cancel_checkout_url() const { return _entry_text("url") + "/" + _entry_text("cancelcheckout"); }

WebDAVParams Document::dav_params() const {
    WebDAVParams params;
    params.url = _entry_text("url");
    params.lock_token = text("lock-token");
    params.auth_header = auth();
    params.cookie_header = text("cookie");
    return params;
}

double Document::_modified_at() const {
    try {
        // A file that cannot be read answers 0.0, which differs from any nonzero synced time, so
        // is_modified reports a change.
        return retrying_getmtime(filename, sleeper ? *sleeper : system_sleeper());
    } catch (const std::system_error&) {
        return 0.0;
    }
}

double Document::modified_at() const { return _modified_at(); }

void Document::lock(const std::string& token) { metadata["lock-token"] = token; }

void Document::unlock() { metadata.erase("lock-token"); }

bool Document::should_sync() {
    // With an editor monitor, sync once the editor has closed; without one, only attach actions
    // sync.
    if (editor_process) return !editor_process->is_open();
    return is_attach_action();
}

bool Document::is_open() { return editor_process ? editor_process->is_open() : false; }

bool Document::is_modified(bool win32api_check) const {
    double last = _modified_at();
    auto synced = synced_at();
    bool modified = false;
    // A document never synced counts as modified; times are compared as exact doubles.
    if (!synced || last != *synced) {
        modified = true;
    } else if (auto noted = version_from_entry(entry("synced_version")); noted && file_version(filename) != noted) {
        // Same modification time, yet another version: a save within the clock's resolution,
        // or a new file renamed over the document.
        modified = true;
    } else if (win32api_check) {
        // Asked only on request; an absent answer keeps modified false. Times compare as truncated
        // milliseconds: 12.3456 and 12.3451 both give 12345, so they match.
        if (auto second = exclusive_mtime(filename)) {
            last = *second;
            modified = std::trunc(*second * 1000) != std::trunc(*synced * 1000);
        }
    }
    // Every sync pass asks this of every document with an editor: the texts of the debug line are
    // made only when the line is written.
    if (logger().is_enabled_for(log::Level::DEBUG))
        logger().debug("Document.is_modified -> [%s, synced_at=%s, modified_at=%s]", modified ? "True" : "False",
                       synced ? fmt::format("{}", *synced) : std::string("None"), fmt::format("{}", last));
    return modified;
}

std::string Document::userid() const {
    WebDAVParams params;
    params.cookie_header = text("cookie");
    // An exact "__ac" cookie takes precedence over any other cookie whose name starts with "__ac".
    auto cookies = params.cookies();
    std::optional<std::string> value;
    if (auto it = cookies.find("__ac"); it != cookies.end()) {
        value = it->second;
    } else {
        // The first "__ac..." cookie in the order of the header.
        const std::string header = _entry_text("cookie");
        // The loop stops at the first prefixed name whose value the parsed cookies hold.
        for (std::size_t start = 0; start < header.size() && !value;) {
            std::size_t semi = header.find(';', start);
            std::string pair = header.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            start = semi == std::string::npos ? header.size() : semi + 1;
            std::size_t eq = pair.find('=');
            std::string name = pair.substr(0, eq);
            name.erase(0, name.find_first_not_of(" \t"));
            // An all-blank name becomes empty, since find_last_not_of answers npos and npos + 1
            // wraps to 0.
            name.erase(name.find_last_not_of(" \t") + 1);
            if (name.rfind("__ac", 0) != 0) continue;
            if (auto it = cookies.find(name); it != cookies.end()) value = it->second;
        }
    }
    // Unreadable cookie data falls back to the authorization entry.
    if (value) {
        // The cookie value is base64-decoded, its first 40 bytes skipped, and the user name read
        // up to the first '!'.
        if (auto user = decode_user(base64::decode(*value), 40, '!')) return *user;
    }
    if (auto auth_entry = text("auth"); auth_entry && auth_entry->rfind("Basic ", 0) == 0) {
        // "Basic " plus base64 of "user:pw" decodes to "user".
        if (auto user = decode_user(base64::decode(auth_entry->substr(6)), 0, ':')) return *user;
    }
    // Answers "<unknown>" when neither source yields a readable name.
    return "<unknown>";
}

}  // namespace tessark
