/*
 * Routes each HTTP request to a handler and enforces token capabilities before the handler runs.
 * begin builds a Call from the request, reads any bearer token, and picks the handler from path
 * and method. It then applies injected faults, checks authentication, action and document scope,
 * and wraps the handler's reply in fault sinks when a fault asks for it. answered runs after each
 * response or dropped connection and records the request, with credentials masked. Tokens are
 * signed claims whose action selects an entry of the operations table and whose documents list
 * limits which documents they reach.
 */
#include "server.h"

#include <chrono>
#include <thread>

#include <libxml/parser.h>

#include "body_faults.h"
#include "crypto.h"
#include "hostile_answers.h"
#include "jwt.h"
#include "log.h"

namespace tessark::devserver {

namespace {

// True when s begins with prefix; rfind starting at position 0 can only match at the start.
bool _starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Text answers always end in a newline, so "Not found" becomes "Not found\n" and an empty message
// becomes "\n".
std::string _ensure_newline(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

// What each token action may do. Tokens are capabilities: a view link cannot upload.
const std::map<std::string, std::vector<std::string>>& _action_operations() {
    // An action missing from this table allows only "metadata" (see _action_allows). Entries are
    // the operation names that begin assigns through pick, so a new route needs its name listed
    // here before any token can reach it.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"checkout", {"metadata", "checkout", "status", "lock", "refresh", "unlock", "put", "download", "upload_form",
                      "tus_create", "tus_patch", "tus_head", "checkin", "cancel"}},
        {"view", {"metadata", "download"}},
        {"attach", {"metadata", "download"}},
        {"oneoffixx", {"metadata", "template"}},
        {"docugate", {"metadata", "template", "checkout_url"}},
        {"external_edit", {"lock", "refresh", "unlock", "put", "download"}},
    };
    return table;
}

// Hands the first `budget` bytes of a request body to the operation, then drops the connection
// in the middle of the body; the operation's own sink learns that its body was cut short, as
// after a network failure. A body that ends within the budget is answered as usual.
class CuttingSink : public BodySink {
public:
    // The wrapped reply's sink receives the body; when the reply has none, its ready answer is
    // kept and returned by finish.
    CuttingSink(Reply inner, uint64_t budget) : inner_(std::move(inner.sink)), answer_(std::move(inner.response)), left_(budget) {}
    std::optional<Response> write(const char* data, size_t size) override {
        // With a budget of 10, writes of 6 and 4 bytes pass through (4 equals what is left), and
        // the next nonzero write forwards nothing and drops. A first write of 15 forwards 10
        // bytes, then abandons the inner sink.
        if (size > left_) {
            if (inner_ && left_ > 0) {
                // If the inner sink already stops with its own answer, that answer is returned
                // instead of the drop.
                if (auto stop = inner_->write(data, static_cast<size_t>(left_))) return stop;
            }
            if (inner_) inner_->abandon();
            // Once dropped, the inner sink is gone: later writes forward nothing, and finish
            // returns answer_.
            inner_.reset();
            return Response::dropped();
        }
        left_ -= size;
        return inner_ ? inner_->write(data, size) : std::nullopt;
    }
    Response finish() override { return inner_ ? inner_->finish() : std::move(answer_); }
    void abandon() override {
        if (inner_) inner_->abandon();
    }

private:
    std::unique_ptr<BodySink> inner_;
    Response answer_;
    uint64_t left_;
};

}  // namespace

// A plain-text response with a guaranteed trailing newline; error_reply wraps it in a Reply.
Response error_response(int status, const std::string& message) { return Response::text(status, _ensure_newline(message)); }
Reply error_reply(int status, const std::string& message) { return Reply::answer(error_response(status, message)); }

Server::Server(Config config)
    : config_(std::move(config)), repo_(config_.data_dir), http_(*this), https_(*this) {}

Server::~Server() { stop(); }

// Order matters: records are loaded before seeding so existing documents are kept, and set_hostile
// comes before seed_samples because seeding reads that flag. TLS material is prepared only when a
// TLS port is configured, and https_started_ gates the TLS accessors below.
void Server::start() {
    xmlInitParser();
    repo_.load();
    repo_.set_hostile(config_.profile == "hostile");
    if (config_.seed) repo_.seed_samples();
    http_.start(config_.host, config_.port);
    if (config_.tls_port) {
        tls_ = ensure_tls_material(config_.tls_dir);
        https_.start(config_.host, *config_.tls_port, tls_.cert_pem, tls_.key_pem);
        https_started_ = true;
    }
}

void Server::stop() {
    http_.stop();
    https_.stop();
}

std::optional<uint16_t> Server::tls_port() const {
    if (!https_started_) return std::nullopt;
    return https_.port();
}

std::string Server::base_url() const {
    std::string host = config_.host;
    if (host == "0.0.0.0" || host == "localhost") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(http_.port());
}

std::string Server::tls_base_url() const {
    if (!https_started_) return "";
    return "https://localhost:" + std::to_string(https_.port());
}

std::string Server::_base_for(const Request& req) const {
    std::string fallback = req.tls ? tls_base_url() : base_url();
    std::string host = req.header_or("Host");
    size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon + 1 >= host.size()) return fallback;
    std::string name = host.substr(0, colon);
    std::string port = host.substr(colon + 1);
    if (port != std::to_string(req.port)) return fallback;
    std::string bracketed_config = config_.host.find(':') != std::string::npos ? "[" + config_.host + "]" : config_.host;
    bool known = name == "127.0.0.1" || name == "localhost" || name == "[::1]" ||
                 (name == bracketed_config && config_.host != "0.0.0.0" && config_.host != "::");
    if (!known) return fallback;
    return (req.tls ? "https://" : "http://") + name + ":" + port;
}

std::string Server::csrf_token(const std::string& user) const {
    // Depends only on the user and the secret, so the same value can be recomputed to check a
    // form: HMAC-SHA256 in hex, cut to 40 characters (160 bits).
    return to_hex(hmac_sha256(config_.secret, "csrf:" + user)).substr(0, 40);
}

std::string Server::issue_token(const std::string& action, const Json& documents, const std::string& user,
                                const std::string& base, std::optional<double> lifetime, const Json& extra) const {
    // iat and exp are truncated to whole seconds, and exp defaults to config_.token_lifetime from
    // now.
    double now = now_seconds();
    Json claims = Json::object();
    claims["action"] = action;
    claims["url"] = base + "/tessark/metadata";
    claims["documents"] = documents;
    claims["sub"] = user;
    claims["iat"] = static_cast<long long>(now);
    claims["exp"] = static_cast<long long>(now + lifetime.value_or(config_.token_lifetime));
    // Extra claims are applied last and may override any claim set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) claims[it.key()] = it.value();
    return sign_token(claims, config_.secret);
}

// Prefers "report"; when it is missing and documents exist, the first listed document is used
// instead. With no documents at all, the links still name "report".
Json Server::action_links(const std::string& base) const {
    std::string doc = "report";
    auto docs = repo_.list();
    if (!docs.empty() && !repo_.find(doc)) doc = docs.front().id;
    const std::string& user = config_.user;
    Json links = Json::object();
    links["edit"] = "tk:" + issue_token("checkout", Json::array({doc}), user, base);
    // A plain-text sample opens in Notepad on every Windows (also under Wine, where no office
    // application is installed), so a newcomer sees the whole edit flow.
    if (doc != "notes" && repo_.find("notes"))
        links["edit-text"] = "tk:" + issue_token("checkout", Json::array({"notes"}), user, base);
    links["view"] = "tk:" + issue_token("view", Json::array({doc}), user, base);
    Json all = Json::array();
    for (const auto& d : docs) all.push_back(d.id);
    // The attach token names every listed document. The template tokens name no document, only a
    // template and a fresh random ticket, which the metadata call turns into a document.
    links["attach"] = "tk:" + issue_token("attach", all.empty() ? Json::array({doc}) : all, user, base);
    links["oneoffixx"] = "tk:" + issue_token("oneoffixx", Json::array({Json{{"template", "letter"}, {"ticket", random_hex(16)}}}), user, base);
    links["docugate"] = "tk:" + issue_token("docugate", Json::array({Json{{"template", "letter"}, {"ticket", random_hex(16)}}}), user, base);
    return links;
}

// ---------------------------------------------------------------------------------------------
// Authentication and scope

void Server::_authenticate(Call& call) const {
    // Each failure stores a reason in token_error and leaves claims empty; begin reports that
    // reason only when the operation needs a token.
    auto header = call.req.header("Authorization");
    if (!header) {
        call.token_error = "no Authorization header";
        return;
    }
    // The scheme is compared case-insensitively and spaces after it are skipped, so "bearer   abc"
    // yields the token "abc".
    if (header->size() < 7 || !iequals(header->substr(0, 7), "Bearer ")) {
        call.token_error = "not a Bearer credential";
        return;
    }
    std::string token = header->substr(7);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    TokenCheck check = verify_token(token, config_.secret, now_seconds());
    if (!check.ok) {
        call.token_error = check.error;
        return;
    }
    // sub must be a non-empty string and action a string; a valid signature alone does not make a
    // token usable.
    if (!check.claims.contains("sub") || !check.claims["sub"].is_string() || check.claims["sub"].get<std::string>().empty() ||
        !check.claims.contains("action") || !check.claims["action"].is_string()) {
        call.token_error = "the token lacks \"sub\" or \"action\"";
        return;
    }
    call.user = check.claims["sub"].get<std::string>();
    call.token = token;
    call.claims = std::move(check.claims);
}

// Unknown actions fall back to metadata only, so a signed token with an unrecognised action can
// still read metadata.
bool Server::_action_allows(const std::string& action, const std::string& operation) const {
    const auto& table = _action_operations();
    auto it = table.find(action);
    if (it == table.end()) return operation == "metadata";
    return std::find(it->second.begin(), it->second.end(), operation) != it->second.end();
}

// A document entry is either an id string or an object with a string ticket; any other form names
// no document.
std::optional<std::string> Server::_resolve_document_entry(const Json& entry) const {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_object() && entry.contains("ticket") && entry["ticket"].is_string()) {
        // Only documents already created for the ticket: creation happens in the metadata call.
        return repo_.lookup_ticket(entry["ticket"].get<std::string>());
    }
    return std::nullopt;
}

// A request without a document is always in scope; begin calls this only after claims are set,
// since they are dereferenced here.
bool Server::_in_scope(const Call& call) const {
    if (call.doc_id.empty()) return true;
    auto docs = call.claims->find("documents");
    if (docs == call.claims->end() || !docs->is_array()) return false;
    for (const auto& entry : *docs)
        if (_resolve_document_entry(entry) == call.doc_id) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Routing

Reply Server::begin(Request& req) {
    // Admin paths skip token handling here entirely and are handled by _admin.
    if (req.path == "/_admin" || _starts_with(req.path, "/_admin/")) {
        req.operation = "admin";
        return _admin(req);
    }
    // The fields after base start empty; _authenticate fills user, token and claims only when the
    // token verifies.
    Call call{req, _base_for(req), "", "", std::nullopt, "", "", ""};
    _authenticate(call);

    // Resolve the operation.
    using Fn = Reply (Server::*)(Call&);
    std::string op;
    Fn fn = nullptr;
    bool needs_auth = true;
    std::string allow;
    const std::string& m = req.method;
    // The first matching pick wins and later ones are ignored, so call order sets priority: a
    // browser GET of checkout with reauth reaches the reauth page before the form handler. The
    // last argument marks operations that need no token.
    auto pick = [&](bool match, const char* name, Fn f, bool auth = true) {
        if (match && !fn) {
            op = name;
            fn = f;
            needs_auth = auth;
        }
    };
    if (req.path == "/" || req.path == "/index.html") {
        allow = "GET, HEAD";
        pick(m == "GET" || m == "HEAD", "page", &Server::_page, false);
    } else if (req.path == "/tessark/metadata") {
        allow = "POST";
        pick(m == "POST", "metadata", &Server::_metadata);
    } else if (req.path == "/tessark_checkout_url") {
        allow = "GET";
        pick(m == "GET", "checkout_url", &Server::_checkout_url);
        // The top-level checkout-url route takes its document from the token: the first entry that
        // resolves, including a ticket already turned into a document.
        if (call.claims && call.claims->contains("documents") && (*call.claims)["documents"].is_array())
            for (const auto& entry : (*call.claims)["documents"])
                if (auto id = _resolve_document_entry(entry)) {
                    call.doc_id = *id;
                    break;
                }
    } else if (_starts_with(req.path, "/docs/")) {
        std::string tail = req.path.substr(6);
        size_t slash = tail.find('/');
        // For "/docs/report/upload/abc", doc_id is "report" and rest is "upload/abc"; an id
        // rejected by valid_document_id is cleared, which leaves no route and so a 404.
        call.doc_id = tail.substr(0, slash);
        call.rest = slash == std::string::npos ? "" : tail.substr(slash + 1);
        if (!valid_document_id(call.doc_id)) call.doc_id.clear();
        const std::string& r = call.rest;
        if (call.doc_id.empty()) {
            // no route
        } else if (r.empty()) {
            allow = "GET, HEAD, LOCK, UNLOCK, PUT, OPTIONS";
            pick(m == "GET" || m == "HEAD", "document", &Server::_document_page, false);
            // A LOCK with a body takes a new lock, and one without refreshes it; both run the same
            // handler but count as different operations for tokens and faults.
            pick(m == "LOCK", req.has_body() ? "lock" : "refresh", &Server::_dav_lock);
            pick(m == "UNLOCK", "unlock", &Server::_dav_unlock);
            pick(m == "PUT", "put", &Server::_dav_put);
            pick(m == "OPTIONS", "options", &Server::_dav_options, false);
        } else if (r == "download") {
            allow = "GET, HEAD";
            // A download signed by its redirect (a hostile document's) needs no token.
            const bool signed_download = req.query_args().count("X-Tessark-Signature") > 0;
            pick(m == "GET" || m == "HEAD", "download", &Server::_download, !signed_download);
        } else if (r == "checkout") {
            allow = "GET, POST";
            // Opened in a browser to refresh credentials: no bearer token, "reauth=1".
            bool browser_refresh = !req.header("Authorization") && req.query_args().count("reauth");
            pick(m == "GET" && browser_refresh, "reauth", &Server::_reauth_page, false);
            pick(m == "POST", "checkout", &Server::_checkout_json);
            pick(m == "GET", "checkout", &Server::_checkout_form);
        } else if (r == "status") {
            allow = "GET";
            pick(m == "GET", "status", &Server::_status);
        } else if (r == "lock") {
            allow = "POST";
            pick(m == "POST", "lock", &Server::_service_lock);
        } else if (r == "unlock") {
            allow = "POST";
            pick(m == "POST", "unlock", &Server::_service_unlock);
        } else if (r == "upload") {
            allow = "POST, OPTIONS";
            pick(m == "POST", "tus_create", &Server::_tus_create);
            pick(m == "OPTIONS", "options", &Server::_tus_options, false);
        } else if (_starts_with(r, "upload/") && r.size() > 7 && r.find('/', 7) == std::string::npos) {
            allow = "PATCH, HEAD, OPTIONS";
            pick(m == "PATCH", "tus_patch", &Server::_tus_patch);
            pick(m == "HEAD", "tus_head", &Server::_tus_head);
            pick(m == "OPTIONS", "options", &Server::_tus_options, false);
        } else if (r == "upload-form") {
            allow = "POST";
            pick(m == "POST", "upload_form", &Server::_upload_form);
        } else if (r == "checkin") {
            allow = "POST";
            pick(m == "POST", "checkin", &Server::_checkin_json);
        } else if (r == "checkin-with-comment") {
            allow = "POST";
            pick(m == "POST", "checkin", &Server::_checkin_with_comment);
        } else if (r == "checkin-without-comment") {
            allow = "GET";
            pick(m == "GET", "checkin", &Server::_checkin_without_comment);
        } else if (r == "cancelcheckout") {
            allow = "POST";
            pick(m == "POST", "cancel", &Server::_cancel);
        } else if (r == "connect-xml" || r == "docugate-xml") {
            allow = "GET";
            pick(m == "GET", "template", &Server::_template_file);
        } else if (r == "tessark_checkout_url") {
            allow = "GET";
            pick(m == "GET", "checkout_url", &Server::_checkout_url);
        } else if (r == "reauth") {
            allow = "GET";
            pick(m == "GET", "reauth", &Server::_reauth_page, false);
        } else if (r == "external_edit") {
            allow = "GET";
            pick(m == "GET", "external_edit", &Server::_external_edit, false);
        }
    }
    // Stored on the request for answered, so even 404 and 405 answers are logged with an operation
    // name.
    req.operation = fn ? op : (allow.empty() ? "unknown" : "method_not_allowed");
    req.document = call.doc_id;
    req.user = call.user;

    // Injected faults come first: they stand in for whatever the server would have done.
    std::optional<uint64_t> cut_after;
    std::optional<Fault> reception;  // a slow-reading or short-storing reception of the body
    if (fn) {
        // Faults apply only to routed operations and are checked before authentication, so an
        // injected answer is given even to a request without a valid token. The delay runs first,
        // then a drop, a hostile answer and a status answer each return early; the reception
        // settings and the cut take effect only when none of these answers.
        if (auto fault = faults_.take(op, call.doc_id, call.user)) {
            if (fault->delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(fault->delay));
            if (fault->drop) return Reply::answer(Response::dropped());
            cut_after = fault->drop_after_bytes;
            if (!fault->answer.empty()) return Reply::answer(hostile_answer(*fault, req, call.base));
            if (fault->read_bytes_per_second || fault->store_at_most) reception = fault;
            if (fault->status) {
                // A body that parses as a JSON object or array is labelled application/json; any
                // other body, including the default text that replaces an empty one, is plain
                // text.
                Json parsed = Json::parse(fault->body, nullptr, false);
                Response r = Response::text(*fault->status,
                                            fault->body.empty() ? "Injected failure.\n" : fault->body,
                                            !fault->body.empty() && !parsed.is_discarded() && (parsed.is_object() || parsed.is_array())
                                                ? "application/json"
                                                : "text/plain; charset=utf-8");
                for (auto it = fault->headers.begin(); it != fault->headers.end(); ++it)
                    r.with(it.key(), it.value().get<std::string>());
                return Reply::answer(r);
            }
        }
    }

    if (!fn) {
        // An empty allow means the path matched no route (404); a known path with an unhandled
        // method gets 405 and the methods it accepts.
        if (allow.empty()) return error_reply(404, "Not found: " + req.path);
        Response r = error_response(405, "Method " + m + " is not allowed here.");
        r.with("Allow", allow);
        return Reply::answer(r);
    }
    if (needs_auth) {
        if (!call.claims) {
            // claims is set only when the token verified, so this one answer covers a missing
            // header, a bad signature and missing claims, each with its reason from _authenticate.
            Response r = error_response(401, "Authentication required: " + call.token_error + ".");
            r.with("WWW-Authenticate", "Bearer realm=\"Tessark development server\", error=\"invalid_token\"");
            return Reply::answer(r);
        }
        std::string action = call.claims->value("action", "");
        if (!_action_allows(action, op))
            return error_reply(403, "A token for the action \"" + action + "\" does not allow this operation.");
        // Only the top-level checkout-url route can get here without a document, when no token
        // entry resolves.
        if (op == "checkout_url" && call.doc_id.empty()) return error_reply(404, "The token names no document.");
        if (!call.doc_id.empty() && !_in_scope(call)) return error_reply(403, "The token does not name this document.");
    }
    // Checked for every operation, with or without a token, so a handler finds its document in the
    // repository.
    if (!call.doc_id.empty() && !repo_.find(call.doc_id)) return error_reply(404, "No such document: " + call.doc_id);
    Reply reply = (this->*fn)(call);
    // The wrappers nest from the inside out: short storing around the handler's reply, slow
    // reading around that, and the cut outermost, so the cut counts bytes before they are slowed
    // or stored.
    if (reception && reception->store_at_most)
        reply = Reply::receive(short_storing_sink(std::move(reply), *reception->store_at_most));
    if (reception && reception->read_bytes_per_second)
        reply = Reply::receive(slow_reading_sink(std::move(reply), *reception->read_bytes_per_second));
    if (cut_after) return Reply::receive(std::make_unique<CuttingSink>(std::move(reply), *cut_after));
    return reply;
}

void Server::answered(const Request& req, const Response* response, uint64_t body_size) {
    // Admin requests get only a text log line and never enter the request log.
    if (req.operation == "admin") {
        log_info("{} {} {} -> {}", req.peer, req.method, req.path, response ? std::to_string(response->status) : "dropped");
        return;
    }
    Json headers = Json::object();
    for (const auto& h : req.headers) {
        std::string name;
        // Header names are lower-cased, so repeats that differ only in case merge; repeated
        // headers are joined with ", ", and credential headers are masked before anything is
        // stored.
        for (char c : h.name) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = is_credential_header(name) ? mask_credential(h.value) : h.value;
        if (headers.contains(name))
            headers[name] = headers[name].get<std::string>() + ", " + value;
        else
            headers[name] = value;
    }
    Json entry = Json::object();
    entry["time"] = now_seconds();
    entry["method"] = req.method;
    entry["path"] = req.path;
    entry["query"] = req.query;
    entry["operation"] = req.operation;
    entry["document"] = req.document;
    entry["user"] = req.user;
    entry["headers"] = headers;
    entry["body_size"] = body_size;
    // A dropped connection has no response: status is null and dropped is true.
    entry["status"] = response ? Json(response->status) : Json(nullptr);
    entry["dropped"] = response == nullptr;
    entry["tls"] = req.tls;
    log_.add(entry);
    log_info("{} {} {} -> {} ({}, {} bytes in)", req.peer, req.method, req.path,
             response ? std::to_string(response->status) : "dropped", req.operation, body_size);
}

}  // namespace tessark::devserver
