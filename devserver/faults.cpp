/*
 * Turns the admin interface's fault descriptions into Fault values and keeps them in a
 * mutex-guarded FaultTable that request handling consults once per call. It also keeps a bounded,
 * numbered RequestLog that readers poll by sequence number. Fault::from_json checks every field,
 * requires that a fault has some effect, and refuses outcome kinds that would collide; to_json
 * gives the listing shape. FaultTable::take matches faults in the order they were added, spends
 * skips before counts, and removes a fault once its count is used up. The credential helpers let
 * the log show header values without their secrets.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>

#include "crypto.h"
#include "hostile_answers.h"

namespace tessark::devserver {

// Built once on the first call and shared after that; "*" is accepted so that a fault can match
// any operation, which FaultTable::take checks for.
const std::vector<std::string>& operation_names() {
    static const std::vector<std::string> names = {
        "metadata", "checkout", "status",   "lock",         "refresh", "unlock",    "put",
        "download", "upload_form", "tus_create", "tus_patch", "tus_head", "checkin", "cancel",
        "template", "checkout_url", "options", "document", "reauth", "external_edit", "page", "*"};
    return names;
}

std::optional<Fault> Fault::from_json(const Json& v, std::string& error) {
    if (!v.is_object()) {
        error = "a fault must be a JSON object";
        return std::nullopt;
    }
    Fault f;
    if (!v.contains("operation") || !v["operation"].is_string()) {
        error = "\"operation\" is required";
        return std::nullopt;
    }
    f.operation = v["operation"].get<std::string>();
    const auto& names = operation_names();
    if (std::find(names.begin(), names.end(), f.operation) == names.end()) {
        error = "unknown operation \"" + f.operation + "\"";
        return std::nullopt;
    }
    // An absent key succeeds and leaves `into` untouched, so defaults such as count 1 and skip 0
    // survive. A present key must be an integer in [min, max]; it is read as long long first, so a
    // value outside int is refused by the range test instead of being narrowed.
    auto integer = [&](const char* key, int& into, int min, int max) {
        if (!v.contains(key)) return true;
        if (!v[key].is_number_integer()) return false;
        long long n = v[key].get<long long>();
        if (n < min || n > max) return false;
        into = static_cast<int>(n);
        return true;
    };
    int status = 0;
    if (!integer("status", status, 100, 599)) {
        error = "\"status\" must be an HTTP status (100 to 599)";
        return std::nullopt;
    }
    // status stays empty unless the key is given, because the exclusion check below counts any set
    // status as an outcome.
    if (v.contains("status")) f.status = status;
    if (v.contains("drop")) {
        if (!v["drop"].is_boolean()) {
            error = "\"drop\" must be true or false";
            return std::nullopt;
        }
        f.drop = v["drop"].get<bool>();
    }
    // Zero is allowed and still counts as set, since the later checks test whether the optional
    // holds a value, not what the value is.
    if (v.contains("drop_after_bytes")) {
        if (!v["drop_after_bytes"].is_number_integer() || v["drop_after_bytes"].get<long long>() < 0) {
            error = "\"drop_after_bytes\" must be 0 or more";
            return std::nullopt;
        }
        f.drop_after_bytes = v["drop_after_bytes"].get<uint64_t>();
    }
    // One loop handles both keys: read_bytes_per_second must be at least 1, while store_at_most
    // may be 0, which keeps nothing.
    for (auto [key, into] : {std::pair{"read_bytes_per_second", &f.read_bytes_per_second},
                             std::pair{"store_at_most", &f.store_at_most}}) {
        if (!v.contains(key)) continue;
        bool positive = std::string(key) == "read_bytes_per_second";
        if (!v[key].is_number_integer() || v[key].get<long long>() < (positive ? 1 : 0)) {
            error = std::string("\"") + key + "\" must be " + (positive ? "1" : "0") + " or more";
            return std::nullopt;
        }
        *into = v[key].get<uint64_t>();
    }
    int delay_ms = 0;
    if (!integer("delay_ms", delay_ms, 0, 600000)) {
        error = "\"delay_ms\" must be 0 to 600000";
        return std::nullopt;
    }
    // Stored in seconds: delay_ms 1500 becomes 1.5, and to_json multiplies it back.
    f.delay = delay_ms / 1000.0;
    if (!integer("count", f.count, 1, 1000000)) {
        error = "\"count\" must be at least 1";
        return std::nullopt;
    }
    if (!integer("skip", f.skip, 0, 1000000)) {
        error = "\"skip\" must be 0 or more";
        return std::nullopt;
    }
    for (const char* key : {"document", "user"}) {
        if (!v.contains(key)) continue;
        if (!v[key].is_string()) {
            error = std::string("\"") + key + "\" must be a text";
            return std::nullopt;
        }
        (std::string(key) == "document" ? f.document : f.user) = v[key].get<std::string>();
    }
    // A body that is not text, such as {"a":1}, is kept as its JSON text, so the injected answer
    // carries it verbatim.
    if (v.contains("body")) f.body = v["body"].is_string() ? v["body"].get<std::string>() : v["body"].dump();
    if (v.contains("headers")) {
        if (!v["headers"].is_object()) {
            error = "\"headers\" must be an object of texts";
            return std::nullopt;
        }
        // Names must be non-empty runs of letters, digits, '-' and '_', and values may hold no CR
        // or LF, so a value cannot end its header line and begin another in the injected answer.
        for (auto it = v["headers"].begin(); it != v["headers"].end(); ++it) {
            const std::string& name = it.key();
            bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            });
            if (!token || !it.value().is_string() ||
                it.value().get<std::string>().find_first_of("\r\n") != std::string::npos) {
                error = "\"headers\" must be an object of texts";
                return std::nullopt;
            }
        }
        f.headers = v["headers"];
    }
    for (const char* key : {"answer", "signature"}) {
        if (!v.contains(key)) continue;
        if (!v[key].is_string()) {
            error = std::string("\"") + key + "\" must be a text";
            return std::nullopt;
        }
        (std::string(key) == "answer" ? f.answer : f.signature) = v[key].get<std::string>();
    }
    // An answer is valid only if hostile_answer can build it.
    if (!f.answer.empty() && !is_hostile_answer(f.answer)) {
        error = "unknown answer \"" + f.answer + "\"";
        return std::nullopt;
    }
    // A fault with none of these would change nothing; count, skip, document, user, body and
    // headers alone do not qualify.
    if (!f.status && !f.drop && !f.drop_after_bytes && f.answer.empty() && f.delay <= 0 && !f.read_bytes_per_second &&
        !f.store_at_most) {
        error = "a fault needs \"status\", \"drop\", \"drop_after_bytes\", \"answer\", \"delay_ms\", "
                "\"read_bytes_per_second\" or \"store_at_most\"";
        return std::nullopt;
    }
    // status, drop, drop_after_bytes and answer each decide the whole outcome, so at most one may
    // be set. delay, read_bytes_per_second and store_at_most may join any of them.
    if ((f.status ? 1 : 0) + (f.drop ? 1 : 0) + (f.drop_after_bytes ? 1 : 0) + (f.answer.empty() ? 0 : 1) > 1) {
        error = "\"status\", \"drop\", \"drop_after_bytes\" and \"answer\" exclude each other";
        return std::nullopt;
    }
    return f;
}

// Unset optionals are written as null, so every key appears in each listed fault.
Json Fault::to_json() const {
    Json j = Json::object();
    j["operation"] = operation;
    j["status"] = status ? Json(*status) : Json(nullptr);
    j["drop"] = drop;
    j["drop_after_bytes"] = drop_after_bytes ? Json(*drop_after_bytes) : Json(nullptr);
    j["read_bytes_per_second"] = read_bytes_per_second ? Json(*read_bytes_per_second) : Json(nullptr);
    j["store_at_most"] = store_at_most ? Json(*store_at_most) : Json(nullptr);
    j["delay_ms"] = static_cast<int>(delay * 1000);
    j["count"] = count;
    j["skip"] = skip;
    j["document"] = document;
    j["user"] = user;
    j["body"] = body;
    j["headers"] = headers;
    j["answer"] = answer;
    j["signature"] = signature;
    return j;
}

void FaultTable::add(Fault fault) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.push_back(std::move(fault));
}

// The first fault that matches on operation (or "*"), document and user decides the result. A
// matching fault that still has skips uses up this call and ends the search, so later faults are
// not tried for it.
std::optional<Fault> FaultTable::take(const std::string& operation, const std::string& document,
                                      const std::string& user) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->operation != operation && it->operation != "*") continue;
        if (!it->document.empty() && it->document != document) continue;
        if (!it->user.empty() && it->user != user) continue;
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        // The copy is taken before the count drops, so the caller sees the fault as it was. A
        // fault with count 2 applies to two calls and is then erased.
        Fault applied = *it;
        if (--it->count <= 0) faults_.erase(it);
        return applied;
    }
    return std::nullopt;
}

Json FaultTable::to_json() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Json list = Json::array();
    for (const auto& f : faults_) list.push_back(f.to_json());
    return list;
}

void FaultTable::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.clear();
}

// seq_ starts at 0, so the first entry gets 1 and since(0) returns everything kept. Once more than
// CAPACITY entries are held, the oldest are dropped first.
void RequestLog::add(Json entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    entry["seq"] = ++seq_;
    entries_.push_back(std::move(entry));
    while (entries_.size() > CAPACITY) entries_.pop_front();
}

// A reader passes the last seq it saw and gets only the newer entries, in order.
Json RequestLog::since(uint64_t after) const {
    std::lock_guard<std::mutex> guard(mutex_);
    Json list = Json::array();
    for (const auto& e : entries_)
        if (e["seq"].get<uint64_t>() > after) list.push_back(e);
    return list;
}

uint64_t RequestLog::last_seq() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return seq_;
}

// seq_ is kept, so numbers go on rising after a clear and a reader's last seq keeps its meaning.
void RequestLog::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}

// Compared after lowering ASCII case, because header names are case-insensitive.
bool is_credential_header(const std::string& name) {
    std::string n;
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie" ||
           n == "x-tessark-admin-key";
}

// A first word of 1 to 15 characters before the first space is kept as the scheme. For example,
// "Bearer abc" keeps "Bearer " and masks only "abc"; a value without such a space is masked whole.
// The first 12 hex digits of the SHA-256 are shown, which is enough to tell tokens apart.
std::string mask_credential(const std::string& value) {
    std::string scheme;
    std::string secret = value;
    size_t space = value.find(' ');
    if (space != std::string::npos && space > 0 && space < 16) {
        scheme = value.substr(0, space + 1);
        secret = value.substr(space + 1);
    }
    return scheme + "***(sha256:" + sha256_hex(secret).substr(0, 12) + ")";
}

}  // namespace tessark::devserver
