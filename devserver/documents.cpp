/*
 * Implements the JSON form of the document record and the rules that change its checkout and lock.
 * Records are read back through from_json, which rejects the whole record when its id, profile or
 * a field type is bad. The rule functions take the record and the caller's user, change the
 * checkout or lock in place, and return either an HTTP-style status (0 meaning allowed or done) or
 * a JSON answer. None of the lock rules looks at the expiry time, so expire_lock with the current
 * time has to run before them for time-outs to take effect.
 */
#include "documents.h"

#include <cmath>

#include "crypto.h"

namespace tessark::devserver {

Json Profile::to_json() const {
    // An absent lock_timeout is written as null, which from_json reads back as absent.
    return Json{{"api", api},       {"lock", lock},
                {"upload", upload}, {"reauth", reauth},
                {"unlock_token", unlock_token}, {"lock_timeout", lock_timeout ? Json(*lock_timeout) : Json(nullptr)}};
}

std::optional<Profile> Profile::from_json(const Json& value, std::string& error) {
    Profile p;
    // A missing or null profile yields all the defaults.
    if (value.is_null()) return p;
    if (!value.is_object()) {
        error = "profile must be an object";
        return std::nullopt;
    }
    // Returns true when the key is absent (the default stays) or holds one of the allowed strings.
    // A non-string or unlisted value returns false, and the caller then reports that key.
    auto text = [&](const char* key, std::string& into, std::initializer_list<const char*> allowed) {
        if (!value.contains(key)) return true;
        if (!value[key].is_string()) return false;
        std::string v = value[key].get<std::string>();
        for (const char* a : allowed)
            if (v == a) {
                into = v;
                return true;
            }
        return false;
    };
    if (!text("api", p.api, {"json", "form"})) {
        error = "profile.api must be \"json\" or \"form\"";
        return std::nullopt;
    }
    if (!text("lock", p.lock, {"service", "webdav"})) {
        error = "profile.lock must be \"service\" or \"webdav\"";
        return std::nullopt;
    }
    if (!text("upload", p.upload, {"tus", "form", "webdav"})) {
        error = "profile.upload must be \"tus\", \"form\" or \"webdav\"";
        return std::nullopt;
    }
    if (!text("unlock_token", p.unlock_token, {"any", "bare", "coded"})) {
        error = "profile.unlock_token must be \"any\", \"bare\" or \"coded\"";
        return std::nullopt;
    }
    if (value.contains("lock_timeout") && !value["lock_timeout"].is_null()) {
        // Only whole numbers of at least 1 pass, so 1.5, 0 or a string are rejected; the accepted
        // value is kept as a double of seconds.
        if (!value["lock_timeout"].is_number_integer() || value["lock_timeout"].get<long long>() < 1) {
            error = "profile.lock_timeout must be a whole number of seconds, at least 1";
            return std::nullopt;
        }
        p.lock_timeout = value["lock_timeout"].get<double>();
    }
    if (value.contains("reauth")) {
        if (!value["reauth"].is_boolean()) {
            error = "profile.reauth must be true or false";
            return std::nullopt;
        }
        p.reauth = value["reauth"].get<bool>();
    }
    // The payload entry of the resumable upload also selects the JSON checkout and check-in,
    // so resumable uploads exist only with the JSON variants, and WebDAV PUT only without.
    if (p.upload == "tus" && p.api != "json") {
        error = "profile.upload \"tus\" needs profile.api \"json\"";
        return std::nullopt;
    }
    if (p.upload == "webdav" && p.api != "form") {
        error = "profile.upload \"webdav\" needs profile.api \"form\"";
        return std::nullopt;
    }
    return p;
}

std::string LockInfo::timeout_text(double now) const {
    if (!expires) return "Infinite";
    // Rounds the remaining time up and never goes below zero. With expires 100.2 and now 40,
    // ceil(60.2) = 61 gives "Second-61"; a lock past its expiry shows "Second-0" until expire_lock
    // removes it.
    double left = std::max(0.0, std::ceil(*expires - now));
    return "Second-" + std::to_string(static_cast<long long>(left));
}

Json DocumentState::to_json(double now) const {
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["filename"] = filename;
    j["content_type"] = content_type;
    j["profile"] = profile.to_json();
    j["version"] = version();
    Json vs = Json::array();
    for (const auto& v : versions)
        vs.push_back(Json{{"number", v.number}, {"comment", v.comment}, {"user", v.user}, {"time", v.time},
                          {"size", v.size}});
    j["versions"] = vs;
    j["checked_out_by"] = checked_out_by ? Json(*checked_out_by) : Json(nullptr);
    if (lock) {
        Json l = Json::object();
        l["token"] = lock->token;
        l["owner"] = lock->owner;
        l["kind"] = lock->kind;
        l["stealable"] = lock->stealable;
        l["owner_href"] = lock->owner_href;
        l["created"] = lock->created;
        l["expires"] = lock->expires ? Json(*lock->expires) : Json(nullptr);
        l["timeout"] = lock->timeout_text(now);
        j["lock"] = l;
    } else {
        j["lock"] = nullptr;
    }
    j["pending_changes"] = pending_changes;
    j["size"] = size;
    j["created_from"] = created_from;
    j["created"] = created;
    j["modified"] = modified;
    // The hostile-server fields are written only when set, and from_json restores their defaults
    // when they are missing.
    if (!document_url.empty()) j["document_url"] = document_url;
    if (redirect_download) j["redirect_download"] = true;
    return j;
}

std::optional<DocumentState> DocumentState::from_json(const Json& j) {
    // Any thrown error rejects the whole record instead of loading part of it, for example a
    // missing id, a version without a number or a field of the wrong type.
    try {
        DocumentState d;
        d.id = j.at("id").get<std::string>();
        if (!valid_document_id(d.id)) return std::nullopt;
        d.title = j.value("title", d.id);
        d.filename = j.value("filename", d.id);
        d.content_type = j.value("content_type", "application/octet-stream");
        d.document_url = j.value("document_url", "");
        d.redirect_download = j.value("redirect_download", false);
        std::string error;
        // The profile's error text is dropped; an invalid profile only makes the record
        // unreadable.
        auto p = Profile::from_json(j.value("profile", Json(nullptr)), error);
        if (!p) return std::nullopt;
        d.profile = *p;
        for (const auto& v : j.value("versions", Json::array()))
            d.versions.push_back(VersionInfo{v.at("number").get<int>(), v.value("comment", ""), v.value("user", ""),
                                             v.value("time", 0.0), v.value("size", uint64_t{0})});
        // A checked_out_by that is not a string, including null, leaves the document not checked
        // out.
        if (j.contains("checked_out_by") && j["checked_out_by"].is_string())
            d.checked_out_by = j["checked_out_by"].get<std::string>();
        if (j.contains("lock") && j["lock"].is_object()) {
            const Json& l = j["lock"];
            LockInfo lock;
            lock.token = l.at("token").get<std::string>();
            lock.owner = l.at("owner").get<std::string>();
            lock.kind = l.value("kind", "webdav");
            lock.stealable = l.value("stealable", false);
            lock.owner_href = l.value("owner_href", "");
            lock.created = l.value("created", 0.0);
            // An expires that is null or not a number means a lock without a time-out.
            if (l.contains("expires") && l["expires"].is_number()) lock.expires = l["expires"].get<double>();
            d.lock = lock;
        }
        d.pending_changes = j.value("pending_changes", false);
        d.size = j.value("size", uint64_t{0});
        d.created_from = j.value("created_from", "");
        d.created = j.value("created", 0.0);
        d.modified = j.value("modified", 0.0);
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool valid_document_id(const std::string& id) {
    // Ids are 1 to 64 ASCII letters, digits, '-' or '_', so no '/', '.' or space can occur in
    // them.
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::string new_lock_token() { return "opaquelocktoken:" + random_uuid(); }

bool expire_lock(DocumentState& doc, double now) {
    // A lock is dropped once its time is reached, not only after it passes: an expires equal to
    // now already removes it.
    if (doc.lock && doc.lock->expires && *doc.lock->expires <= now) {
        doc.lock.reset();
        return true;
    }
    return false;
}

// Checkout does not consult the lock. A second checkout by the same user changes nothing and
// returns 1.
int checkout(DocumentState& doc, const std::string& user) {
    if (!doc.checked_out_by) {
        doc.checked_out_by = user;
        return 0;
    }
    return *doc.checked_out_by == user ? 1 : 2;
}

int may_finish_checkout(const DocumentState& doc, const std::string& user) {
    if (!doc.checked_out_by) return 412;
    if (*doc.checked_out_by != user) return 403;
    return 0;
}

// There are four cases. With no lock, a service lock is created for the user. The user's own lock
// returns its token unchanged. A stealable foreign lock is replaced by a new lock for the caller.
// Any other foreign lock leaves the state alone and answers with a null token. Service locks never
// get a time-out.
Json service_lock(DocumentState& doc, const std::string& user, double now) {
    if (!doc.lock) {
        doc.lock = LockInfo{new_lock_token(), user, "service", false, "", now, std::nullopt};
        return Json{{"creator", user}, {"stealable", false}, {"token", doc.lock->token}};
    }
    if (doc.lock->owner == user)
        return Json{{"creator", user}, {"stealable", false}, {"token", doc.lock->token}};
    if (doc.lock->stealable) {
        // The answer describes the lock that was found; its token is the caller's new lock.
        std::string previous = doc.lock->owner;
        doc.lock = LockInfo{new_lock_token(), user, "service", false, "", now, std::nullopt};
        return Json{{"creator", previous}, {"stealable", true}, {"token", doc.lock->token}};
    }
    return Json{{"creator", doc.lock->owner}, {"stealable", false}, {"token", nullptr}};
}

Json service_unlock(DocumentState& doc, const std::string& user) {
    // Only the owner's call removes the lock. Another user's call changes nothing and answers
    // locked true, and a call on an unlocked document answers false.
    if (doc.lock && doc.lock->owner == user) doc.lock.reset();
    return Json{{"locked", doc.lock.has_value()}};
}

namespace {
// The time-out the server grants for a request: the profile's longest one caps it.
std::optional<double> _granted(const DocumentState& doc, std::optional<double> requested) {
    // With a profile cap of 600, a request of 3600 or an infinite one (absent) gets 600, while a
    // request of 30 keeps 30. With no cap, the request passes through unchanged.
    const auto& most = doc.profile.lock_timeout;
    return most && (!requested || *requested > *most) ? most : requested;
}
}  // namespace

int dav_lock(DocumentState& doc, const std::string& user, const std::string& owner_href,
             std::optional<double> timeout, double now) {
    // Any existing lock refuses the request, including one the same user already holds.
    if (doc.lock) return 423;
    timeout = _granted(doc, timeout);
    LockInfo lock{new_lock_token(), user, "webdav", false, owner_href, now, std::nullopt};
    // Without a granted time-out, expires stays absent and the lock lasts until it is unlocked.
    if (timeout) lock.expires = now + *timeout;
    doc.lock = lock;
    return 200;
}

namespace {
// True only when one of the submitted tokens equals the lock token exactly; angle brackets are not
// removed here.
bool _submitted(const DocumentState& doc, const std::vector<std::string>& tokens) {
    if (!doc.lock) return false;
    for (const auto& t : tokens)
        if (t == doc.lock->token) return true;
    return false;
}
std::string _strip_brackets(const std::string& token) {
    if (token.size() >= 2 && token.front() == '<' && token.back() == '>') return token.substr(1, token.size() - 2);
    return token;
}
}  // namespace

int dav_refresh(DocumentState& doc, const std::string& user, const std::vector<std::string>& tokens,
                std::optional<double> timeout, double now) {
    // The token check comes first, so a wrong or missing token answers 412 even for the owner, and
    // the right token from another user answers 403.
    if (!_submitted(doc, tokens)) return 412;
    if (doc.lock->owner != user) return 403;
    timeout = _granted(doc, timeout);
    // Clearing first means an infinite grant removes an earlier time-out instead of keeping it.
    doc.lock->expires.reset();
    if (timeout) doc.lock->expires = now + *timeout;
    return 200;
}

int dav_unlock(DocumentState& doc, const std::string& user, const std::string& token) {
    // Both a Coded-URL "<token>" and the bare token match here, because the brackets are stripped
    // before comparing.
    if (!_submitted(doc, {_strip_brackets(token)})) return 412;
    if (doc.lock->owner != user) return 403;
    doc.lock.reset();
    return 204;
}

int dav_write_access(const DocumentState& doc, const std::string& user, const std::vector<std::string>& tokens) {
    // On a locked document the checks run in this order: no token gives 423, a token other than
    // the lock's gives 412, and the right token from a user who is not the owner gives 423. An
    // unlocked document accepts only a request without tokens; any token gives 412.
    if (doc.lock) {
        if (tokens.empty()) return 423;
        if (!_submitted(doc, tokens)) return 412;
        if (doc.lock->owner != user) return 423;
        return 0;
    }
    return tokens.empty() ? 0 : 412;
}

int token_write_access(const DocumentState& doc, const std::string& user, const std::string& token) {
    std::string t = _strip_brackets(token);
    if (doc.lock) {
        // Unlike the WebDAV check, the owner is tested before the token, so another user's lock
        // answers 423 whatever token was sent.
        if (doc.lock->owner != user) return 423;
        if (t.empty()) return 423;
        return t == doc.lock->token ? 0 : 412;
    }
    return t.empty() ? 0 : 412;
}

int form_write_access(const DocumentState& doc, const std::string& user) {
    // The form carries no token, so holding the lock yourself, or there being no lock at all, is
    // enough.
    return doc.lock && doc.lock->owner != user ? 423 : 0;
}

std::optional<double> parse_timeout(const std::string& header) {
    // Walks the comma-separated entries, trimming spaces and tabs, and returns at the first
    // "Infinite" or "Second-" followed by 1 to 10 digits; other entries are skipped. For example,
    // "Second-abc, Second-300" gives 300, and a header with no acceptable entry gives the same
    // absent value as "Infinite".
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t comma = header.find(',', pos);
        std::string item = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t a = item.find_first_not_of(" \t");
        size_t b = item.find_last_not_of(" \t");
        item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
        if (item == "Infinite") return std::nullopt;
        // The 17-character limit allows at most ten digits, which keeps the number far inside what
        // stod parses and a double holds exactly.
        if (item.rfind("Second-", 0) == 0 && item.size() > 7 && item.size() <= 17) {
            bool digits = true;
            for (size_t i = 7; i < item.size(); ++i) digits = digits && item[i] >= '0' && item[i] <= '9';
            if (digits) return std::stod(item.substr(7));
        }
        // An empty header is a single empty item, which matches nothing and ends the loop here.
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return std::nullopt;
}

}  // namespace tessark::devserver
