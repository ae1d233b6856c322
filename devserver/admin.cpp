// The admin interface for tests, under /_admin/ on both listeners: faults, the request log,
// reset, documents and their state, and tokens. Only loopback clients that present the admin
// key (header X-Tessark-Admin-Key) get in: the interface mints tokens.
#include <algorithm>

#include "crypto.h"
#include "log.h"
#include "server.h"

namespace tessark::devserver {

namespace {

// Admin bodies are buffered whole before routing, so this limit has to hold a whole document
// posted as content_base64.
constexpr size_t ADMIN_BODY_LIMIT = 64 * 1024 * 1024;

Response _json(int status, const Json& j) { return Response::json(status, j); }

// Reads a query argument as an unsigned decimal. A missing, empty or non-digit value, or one
// longer than 19 digits, gives nullopt so that callers fall back to a default. Nineteen digits
// stay below 2^64 (9999999999999999999 is under 18446744073709551615), so the loop cannot
// overflow. Signs such as "+5" or "-1" are rejected.
std::optional<uint64_t> _number(const std::map<std::string, std::string>& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || it->second.empty() || it->second.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : it->second) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

}  // namespace

Reply Server::_admin(Request& req) {
    // Loopback is checked before the key, so a remote client gets 403 whatever key it sends. After
    // that the key is compared in constant time with config_.admin_key, and a missing or wrong key
    // gives 401.
    if (!req.peer_loopback) return error_reply(403, "The admin interface answers loopback clients only.");
    auto key = req.header("X-Tessark-Admin-Key");
    if (!key || !constant_time_equal(*key, config_.admin_key))
        return error_reply(401, "The admin interface needs the admin key in X-Tessark-Admin-Key.");
    // Strips the eight characters of "/_admin/" and any trailing slashes. So
    // "/_admin/documents/doc-1/" routes as "documents/doc-1", and "/_admin" or "/_admin/" route as
    // the empty path, which is the endpoint list.
    std::string path = req.path.size() > 8 ? req.path.substr(8) : "";  // below "/_admin/"
    while (!path.empty() && path.back() == '/') path.pop_back();
    // A request without a body is routed at once with a null body. Any other request is buffered
    // first and routed from the sink's callback. There an empty body also counts as null, and a
    // body that does not parse as JSON answers 400 without reaching a route.
    if (!req.has_body()) return Reply::answer(_admin_route(req, path, Json(nullptr)));
    return Reply::receive(std::make_unique<BufferSink>(ADMIN_BODY_LIMIT, [this, &req, path](std::string body) {
        if (body.empty()) return _admin_route(req, path, Json(nullptr));
        Json j = Json::parse(body, nullptr, false);
        if (j.is_discarded()) return error_response(400, "The body is not JSON.");
        return _admin_route(req, path, j);
    }));
}

// Dispatches on the trimmed path and the method. Each matched branch returns a finished Response,
// and any combination no branch takes falls through to the 404 at the end. now is read once, so
// every document in one answer is rendered against the same time.
Response Server::_admin_route(Request& req, const std::string& path, const Json& body) {
    const std::string& m = req.method;
    double now = now_seconds();
    // get<> and value() throw on wrongly typed fields, such as a numeric "filename". The catch
    // below turns those exceptions into a 400 answer.
    try {
        if (path.empty() && m == "GET") {
            return _json(200, Json{{"endpoints",
                                    {"GET config", "POST reset", "GET requests?since=N", "DELETE requests",
                                     "GET faults", "POST faults", "DELETE faults", "POST token",
                                     "GET documents", "POST documents", "GET documents/<id>",
                                     "GET documents/<id>/content?version=N", "POST documents/<id>/state"}},
                                   {"operations", operation_names()}});
        }
        if (path == "config" && m == "GET") {
            return _json(200, Json{{"user", config_.user},
                                   {"bcc", config_.bcc},
                                   {"url", base_url()},
                                   {"tls_url", tls_base_url()},
                                   {"token_lifetime", config_.token_lifetime},
                                   {"ca_file", tls_.cert_file.string()}});
        }
        // Clears uploads, faults, the repository state and the request log in one request, and
        // answers 204 with no body.
        if (path == "reset" && m == "POST") {
            uploads_.clear();
            faults_.clear();
            repo_.reset();
            log_.clear();
            log_info("state reset to the sample documents");
            return Response::empty(204);
        }
        if (path == "requests") {
            if (m == "GET") {
                // A missing or malformed since falls back to 0. The answer also carries the log's
                // last sequence number.
                auto since = _number(req.query_args(), "since").value_or(0);
                return _json(200, Json{{"requests", log_.since(since)}, {"last", log_.last_seq()}});
            }
            if (m == "DELETE") {
                log_.clear();
                return Response::empty(204);
            }
        }
        if (path == "faults") {
            if (m == "GET") return _json(200, Json{{"faults", faults_.to_json()}});
            if (m == "DELETE") {
                faults_.clear();
                return Response::empty(204);
            }
            if (m == "POST") {
                // Accepts one fault object or an array of them. Every item is parsed before any is
                // added, so one bad item answers 400 and leaves the active faults unchanged. The
                // 201 answer lists all active faults, including earlier ones.
                Json list = body.is_array() ? body : Json::array({body});
                std::vector<Fault> parsed;
                for (const auto& item : list) {
                    std::string error;
                    auto fault = Fault::from_json(item, error);
                    if (!fault) return error_response(400, error);
                    parsed.push_back(*fault);
                }
                for (auto& f : parsed) faults_.add(std::move(f));
                return _json(201, Json{{"faults", faults_.to_json()}});
            }
        }
        if (path == "token" && m == "POST") {
            // Only a string action is required. documents defaults to an empty list and user to
            // config_.user. The token points at the HTTPS base URL only when tls is true and a TLS
            // listener exists; otherwise it points at the plain one.
            if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
                return error_response(400, "A token needs {\"action\": text, \"documents\": [...]}.");
            Json documents = body.value("documents", Json::array());
            if (!documents.is_array()) return error_response(400, "\"documents\" must be a list.");
            std::string user = body.contains("user") && body["user"].is_string() ? body["user"].get<std::string>() : config_.user;
            bool tls = body.value("tls", false) && !tls_base_url().empty();
            std::optional<double> lifetime;
            if (body.contains("lifetime")) {
                if (!body["lifetime"].is_number()) return error_response(400, "\"lifetime\" must be seconds.");
                lifetime = body["lifetime"].get<double>();
            }
            Json extra = Json::object();
            // flags is passed through unchecked under its own key, and each entry of claims
            // becomes a top-level extra claim. A claims key named flags replaces the flags copied
            // just before.
            if (body.contains("flags")) extra["flags"] = body["flags"];
            if (body.contains("claims")) {
                if (!body["claims"].is_object()) return error_response(400, "\"claims\" must be an object.");
                for (auto it = body["claims"].begin(); it != body["claims"].end(); ++it) extra[it.key()] = it.value();
            }
            std::string token = issue_token(body["action"].get<std::string>(), documents, user,
                                            tls ? tls_base_url() : base_url(), lifetime, extra);
            // The link is the same token with the tk: prefix.
            return _json(200, Json{{"token", token}, {"link", "tk:" + token}});
        }
        if (path == "documents" && m == "GET") {
            Json list = Json::array();
            for (const auto& d : repo_.list()) list.push_back(d.to_json(now));
            return _json(200, Json{{"documents", list}});
        }
        if (path == "documents" && m == "POST") {
            if (!body.is_object()) return error_response(400, "A document needs a JSON object.");
            DocumentState d;
            // Without a string id, a random id of the form doc-<hex> is made. Either way the id
            // must pass valid_document_id, and an id already in the repository answers 409 instead
            // of replacing that document.
            d.id = body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "doc-" + random_hex(6);
            if (!valid_document_id(d.id)) return error_response(400, "\"id\" may hold letters, digits, - and _ (1 to 64).");
            if (repo_.find(d.id)) return error_response(409, "A document with this id exists.");
            // The defaults chain: filename falls back to <id>.txt, and title falls back to the
            // filename. Posting only {"id": "memo"} gives memo.txt for both.
            d.filename = body.value("filename", d.id + ".txt");
            d.title = body.value("title", d.filename);
            d.content_type = body.value("content_type", "text/plain");
            if (body.contains("document_url") && body["document_url"].is_string())
                d.document_url = body["document_url"].get<std::string>();
            d.redirect_download = body.value("redirect_download", false);
            // Checked after the defaults are applied. Nothing reaches the repository until this
            // check, the profile and the content have all passed.
            if (d.filename.empty() || d.filename.find('/') != std::string::npos)
                return error_response(400, "\"filename\" must be a plain file name.");
            std::string error;
            auto profile = Profile::from_json(body.value("profile", Json(nullptr)), error);
            if (!profile) return error_response(400, error);
            d.profile = *profile;
            std::string content;
            // content_base64 wins when both fields are given, and with neither the document starts
            // empty. The content becomes the first version, with the comment "Initial version".
            if (body.contains("content_base64")) {
                auto raw = body["content_base64"].is_string() ? base64_decode(body["content_base64"].get<std::string>()) : std::nullopt;
                if (!raw) return error_response(400, "\"content_base64\" is not Base64.");
                content = *raw;
            } else if (body.contains("content")) {
                if (!body["content"].is_string()) return error_response(400, "\"content\" must be a text.");
                content = body["content"].get<std::string>();
            }
            DocumentState created = repo_.create(d, content, "Initial version");
            return _json(201, created.to_json(now));
        }
        // Everything after "documents/" (10 characters) splits at the first slash.
        // "documents/doc-1/content" gives id doc-1 and sub content, while "documents/doc-1" gives
        // an empty sub.
        if (path.rfind("documents/", 0) == 0) {
            std::string tail = path.substr(10);
            size_t slash = tail.find('/');
            std::string id = tail.substr(0, slash);
            std::string sub = slash == std::string::npos ? "" : tail.substr(slash + 1);
            // The id is validated before it is joined into a path under data_dir. An invalid id
            // answers 404, the same as an unknown one.
            if (!valid_document_id(id)) return error_response(404, "No such document.");
            auto doc = repo_.find(id);
            if (!doc) return error_response(404, "No such document.");
            if (sub.empty() && m == "GET") return _json(200, doc->to_json(now));
            if (sub == "content" && m == "GET") {
                auto args = req.query_args();
                // With a valid version=N the stored file versions/N is sent, or 404 when it is
                // absent. Otherwise the current file is sent, and a missing current file gives an
                // empty 200 body. Both use the document's content type.
                if (auto version = _number(args, "version")) {
                    auto text = read_file(config_.data_dir / "documents" / id / "versions" / std::to_string(*version));
                    if (!text) return error_response(404, "No such version.");
                    return Response::text(200, *text, doc->content_type);
                }
                auto text = read_file(config_.data_dir / "documents" / id / "current");
                return Response::text(200, text.value_or(""), doc->content_type);
            }
            if (sub == "state" && m == "POST") {
                // Every field is validated before repo_.update runs, so a 400 leaves the document
                // unchanged. Only fields present in the body are changed, and checked_out_by or
                // lock set to null clears them.
                if (!body.is_object()) return error_response(400, "The state needs a JSON object.");
                std::string error;
                std::optional<Profile> profile;
                if (body.contains("profile")) {
                    profile = Profile::from_json(body["profile"], error);
                    if (!profile) return error_response(400, error);
                }
                if (body.contains("checked_out_by") && !body["checked_out_by"].is_null() && !body["checked_out_by"].is_string())
                    return error_response(400, "\"checked_out_by\" must be a user or null.");
                const Json& lock = body.contains("lock") ? body["lock"] : Json();
                if (body.contains("lock") && !lock.is_null() &&
                    (!lock.is_object() || !lock.contains("user") || !lock["user"].is_string()))
                    return error_response(400, "\"lock\" must be null or {\"user\", \"kind\", \"stealable\", \"timeout\"}.");
                repo_.update(id, [&](DocumentState& d, Repository::Files&) {
                    if (profile) d.profile = *profile;
                    if (body.contains("checked_out_by"))
                        d.checked_out_by = body["checked_out_by"].is_null() ? std::nullopt
                                                                            : std::optional<std::string>(body["checked_out_by"].get<std::string>());
                    if (body.contains("lock")) {
                        if (lock.is_null()) {
                            d.lock.reset();
                        } else {
                            // A lock set here gets a fresh lock token and no expiry. Unless the
                            // body says otherwise, its kind is webdav, it is not stealable and its
                            // owner_href is admin. A numeric timeout sets expires relative to now:
                            // timeout 600 at now 1000 expires at 1600.
                            LockInfo l{new_lock_token(), lock["user"].get<std::string>(),
                                       lock.value("kind", std::string("webdav")), lock.value("stealable", false),
                                       lock.value("owner_href", std::string("admin")), now, std::nullopt};
                            if (lock.contains("timeout") && lock["timeout"].is_number())
                                l.expires = now + lock["timeout"].get<double>();
                            d.lock = l;
                        }
                    }
                    // pending_changes is ignored unless it is a boolean.
                    if (body.contains("pending_changes") && body["pending_changes"].is_boolean())
                        d.pending_changes = body["pending_changes"].get<bool>();
                });
                // The document is read again after the update, so the answer shows the stored
                // state.
                return _json(200, repo_.find(id)->to_json(now));
            }
        }
    } catch (const std::exception& e) {
        return error_response(400, std::string("Bad admin request: ") + e.what());
    }
    // Reached by any path or method that no branch answered, including a known path used with
    // another method.
    return error_response(404, "No admin operation " + m + " " + path + ".");
}

}  // namespace tessark::devserver
