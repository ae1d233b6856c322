// The document operations that speak JSON or plain HTTP: metadata, checkout (both variants)
// and its status, the JSON lock service, download, check-in and cancel, the template files of
// the template tools and the checkout address of a created document.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "crypto.h"
#include "log.h"
#include "server.h"

namespace tessark::devserver {

namespace {

// The limit given to the BufferSinks that collect metadata requests and JSON check-in bodies.
constexpr size_t JSON_BODY_LIMIT = 1024 * 1024;

// Escapes the five XML special characters so that titles, file names, ids and URLs can go into the
// element text of the template files. Every other byte, including UTF-8, passes through unchanged.
std::string _xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// "attachment" with an ASCII fallback name and the UTF-8 name (RFC 6266).
std::string _content_disposition(const std::string& filename) {
    // Builds both names byte by byte. The quoted fallback replaces control bytes, non-ASCII bytes,
    // quotes and backslashes with _. The filename* form percent-encodes every byte except letters,
    // digits and . - _ ~. In the default C locale, "Plan é.txt" (é as bytes C3 A9) gives
    // filename="Plan __.txt" and filename*=UTF-8''Plan%20%C3%A9.txt.
    std::string ascii;
    std::string encoded;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : filename) {
        ascii += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// The same server under its other name: 127.0.0.1 and localhost are two origins.
std::string _other_origin(const std::string& base) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"://127.0.0.1:", "://localhost:"},
                                   std::pair<std::string, std::string>{"://localhost:", "://127.0.0.1:"}}) {
        auto at = base.find(from);
        if (at != std::string::npos) return base.substr(0, at) + to + base.substr(at + from.size());
    }
    return base;
}

// Any Accept header that mentions application/json counts. A missing header gives an empty string,
// which leads to the redirect answer.
bool _accepts_json(const Request& req) { return req.header_or("Accept").find("application/json") != std::string::npos; }

}  // namespace

// Builds one metadata entry. It starts with an absolute document URL (the stored document_url, or
// else base/docs/id), followed by relative operation names chosen by the profile's api, lock and
// upload settings. JSON-API profiles get status, upload and a single checkin; other profiles get
// the two check-in variants. connect-xml, docugate-xml and bcc appear only for the matching token
// action.
Json Server::_payload(const DocumentState& doc, const std::string& action, Call& call) const {
    const Profile& p = doc.profile;
    Json j = Json::object();
    j["document-url"] = doc.document_url.empty() ? call.base + "/docs/" + doc.id : doc.document_url;
    j["content-type"] = doc.content_type;
    j["filename"] = doc.filename;
    j["title"] = doc.title;
    j["download"] = "download";
    j["checkout"] = "checkout";
    if (p.api == "json") j["status"] = "status";
    if (p.lock == "service") {
        j["lock"] = "lock";
        j["unlock"] = "unlock";
    }
    if (p.api == "json") j["upload"] = "upload";
    if (p.upload == "form") j["upload-form"] = "upload-form";
    if (p.api == "json") {
        j["checkin"] = "checkin";
    } else {
        j["checkin-with-comment"] = "checkin-with-comment";
        j["checkin-without-comment"] = "checkin-without-comment";
    }
    j["cancelcheckout"] = "cancelcheckout";
    j["csrf-token"] = csrf_token(call.user);
    if (p.reauth) j["reauth"] = "reauth";
    j["version"] = doc.version();
    j["has_pending_changes"] = doc.pending_changes;
    if (action == "oneoffixx") j["connect-xml"] = "connect-xml";
    if (action == "docugate") j["docugate-xml"] = "docugate-xml";
    if (action == "attach") j["bcc"] = config_.bcc;
    return j;
}

Reply Server::_metadata(Call& call) {
    // The body lists the entries the client asks for, and each must equal, as JSON, an entry of
    // the token's documents claim. The first bad entry fails the whole request, so no partial list
    // is ever answered.
    return Reply::receive(std::make_unique<BufferSink>(JSON_BODY_LIMIT, [this, call](std::string body) mutable {
        Json requested = Json::parse(body, nullptr, false);
        if (requested.is_discarded() || !requested.is_array())
            return error_response(400, "The body must be a JSON array (the token's \"documents\" claim).");
        const Json allowed = call.claims->value("documents", Json::array());
        std::string action = call.claims->value("action", "");
        Json answer = Json::array();
        for (const auto& entry : requested) {
            bool in_claim = allowed.is_array() && std::find(allowed.begin(), allowed.end(), entry) != allowed.end();
            if (!in_claim) return error_response(403, "The token does not name the document " + entry.dump() + ".");
            std::optional<std::string> id;
            // A template entry needs a known template and a ticket of 8 to 64 hex digits.
            // repo_.document_for_ticket then maps the ticket, template and user to a document id,
            // which is looked up like a plain id.
            if (entry.is_object() && entry.contains("template") && entry.contains("ticket")) {
                const Template* tmpl = entry["template"].is_string() ? find_template(entry["template"].get<std::string>()) : nullptr;
                std::string ticket = entry["ticket"].is_string() ? entry["ticket"].get<std::string>() : "";
                bool ticket_ok = ticket.size() >= 8 && ticket.size() <= 64 &&
                                 std::all_of(ticket.begin(), ticket.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
                if (!tmpl || !ticket_ok) return error_response(400, "Unknown template or bad ticket: " + entry.dump() + ".");
                id = repo_.document_for_ticket(ticket, *tmpl, call.user);
            } else if (entry.is_string()) {
                id = entry.get<std::string>();
            } else {
                return error_response(400, "A document entry must be a document id or a template ticket: " + entry.dump() + ".");
            }
            // Plain ids and ticket results both go through repo_.find, so an unknown id, or a
            // ticket that yields no id, answers 404.
            auto doc = id ? repo_.find(*id) : std::nullopt;
            if (!doc) return error_response(404, "No such document: " + entry.dump() + ".");
            answer.push_back(_payload(*doc, action, call));
        }
        return Response::json(200, answer);
    }));
}

Reply Server::_checkout_json(Call& call) {
    int outcome = -1;
    std::string holder;
    // checkout() and the reading of the holder both run inside repo_.update, so the holder
    // reported is the one this checkout saw. Only outcome 0 answers 204; every other outcome
    // answers 403.
    repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) {
        outcome = checkout(doc, call.user);
        holder = doc.checked_out_by.value_or("");
    });
    if (outcome == 0) return Reply::answer(Response::empty(204));
    return error_reply(403, "The document is already checked out by " + holder + ".");
}

Reply Server::_checkout_form(Call& call) {
    auto args = call.req.query_args();
    // The form variant requires _authenticator to equal the user's csrf token.
    if (!args.count("_authenticator") || args["_authenticator"] != csrf_token(call.user))
        return error_reply(403, "The _authenticator value is missing or wrong.");
    int outcome = -1;
    std::string holder;
    repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) {
        outcome = checkout(doc, call.user);
        holder = doc.checked_out_by.value_or("");
    });
    // Only outcome 2 is an error here; every other outcome redirects to the document.
    if (outcome == 2) return error_reply(403, "The document is checked out by " + holder + ".");
    return Reply::answer(Response::redirect(302, call.doc_url()));
}

Reply Server::_status(Call& call) {
    auto doc = repo_.find(call.doc_id);
    if (!doc) return error_reply(404, "No such document.");
    // Reports checkout and lock state from one snapshot of the document. A missing holder or lock
    // owner becomes JSON null.
    Json j = Json::object();
    j["checked_out"] = doc->checked_out_by.has_value();
    j["checked_out_by"] = doc->checked_out_by ? Json(*doc->checked_out_by) : Json(nullptr);
    j["locked"] = doc->lock.has_value();
    j["lock_creator"] = doc->lock ? Json(doc->lock->owner) : Json(nullptr);
    j["version"] = doc->version();
    j["has_pending_changes"] = doc->pending_changes;
    return Reply::answer(Response::json(200, j));
}

Reply Server::_service_lock(Call& call) {
    Json answer;
    // service_lock runs inside repo_.update, and its JSON answer is returned as it is with status
    // 200, as is service_unlock's below.
    repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) { answer = service_lock(doc, call.user, now_seconds()); });
    return Reply::answer(Response::json(200, answer));
}

Reply Server::_service_unlock(Call& call) {
    Json answer;
    repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) { answer = service_unlock(doc, call.user); });
    return Reply::answer(Response::json(200, answer));
}

Reply Server::_download(Call& call) {
    auto args = call.req.query_args();
    // An _authenticator, when present, must match the user's csrf token; a request without one is
    // not refused here.
    if (args.count("_authenticator") && args["_authenticator"] != csrf_token(call.user))
        return error_reply(403, "The _authenticator value is wrong.");
    if (args.count("X-Tessark-Signature")) {
        // A signed query must carry an HMAC-SHA256, over the id, a newline and the Expires text,
        // that matches in constant time, and Expires must not have passed. A missing Expires reads
        // as an empty string, which atof turns into 0, so the request counts as expired.
        const std::string expected = to_hex(hmac_sha256(config_.secret, call.doc_id + "\n" + args["Expires"]));
        double expires = std::atof(args["Expires"].c_str());
        if (!constant_time_equal(args["X-Tessark-Signature"], expected) || expires < now_seconds())
            return error_reply(403, "The signature is wrong or has expired.");
    }
    auto content = repo_.open_content(call.doc_id);
    if (!content) return error_reply(404, "No such document.");
    // Unsigned requests for documents marked redirect_download go to the other origin with a
    // signature valid for 300 seconds, so at now 1000 it carries Expires=1300. The signed request
    // that comes back carries X-Tessark-Signature, so it is served here instead of redirected
    // again.
    if (content->doc.redirect_download && !args.count("X-Tessark-Signature")) {
        // To the other origin of this server, with a query signed like a storage service's.
        const std::string expires = std::to_string(static_cast<long long>(now_seconds()) + 300);
        const std::string signature = to_hex(hmac_sha256(config_.secret, call.doc_id + "\n" + expires));
        return Reply::answer(Response::redirect(302, _other_origin(call.base) + "/docs/" + call.doc_id +
                                                         "/download?Expires=" + expires +
                                                         "&X-Tessark-Signature=" + signature));
    }
    // The body is sent from the descriptor and size that open_content returned. X-Document-Version
    // tells the client which version it received.
    Response r;
    r.status = 200;
    r.fd = content->fd;
    r.fd_size = content->size;
    r.with("Content-Type", content->doc.content_type);
    r.with("Content-Disposition", _content_disposition(content->doc.filename));
    r.with("X-Document-Version", std::to_string(content->doc.version()));
    return Reply::answer(r);
}

// Shared by both check-in forms. Inside repo_.update, a nonzero status from may_finish_checkout
// stops the update, and 412 or 403 becomes the matching error. Otherwise the content is stored as
// a new version with the comment, and the checkout is cleared. version is read after add_version,
// so the log shows the new number.
Response Server::_finish_checkin(Call& call, const std::string& comment, bool json_answer) {
    int status = 0;
    std::string holder;
    int version = 0;
    repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files& files) {
        status = may_finish_checkout(doc, call.user);
        holder = doc.checked_out_by.value_or("");
        if (status) return;
        files.add_version(doc, call.user, comment);
        doc.checked_out_by.reset();
        version = doc.version();
    });
    if (status == 412) return error_response(412, "The document is not checked out.");
    if (status == 403) return error_response(403, "The document is checked out by " + holder + ".");
    log_info("document {} checked in by {} as version {}", call.doc_id, call.user, version);
    return json_answer ? Response::empty(204) : Response::redirect(302, call.doc_url());
}

Reply Server::_checkin_json(Call& call) {
    return Reply::receive(std::make_unique<BufferSink>(JSON_BODY_LIMIT, [this, call](std::string body) mutable {
        std::string comment;
        // An empty body means no comment. Any other body must be a JSON object, and its comment,
        // when present and not null, must be a string.
        if (!body.empty()) {
            Json j = Json::parse(body, nullptr, false);
            if (j.is_discarded() || !j.is_object())
                return error_response(400, "The body must be a JSON object such as {\"comment\": \"...\"}.");
            if (j.contains("comment") && !j["comment"].is_null()) {
                if (!j["comment"].is_string()) return error_response(400, "\"comment\" must be a text.");
                comment = j["comment"].get<std::string>();
            }
        }
        return _finish_checkin(call, comment, true);
    }));
}

Reply Server::_checkin_without_comment(Call& call) {
    auto args = call.req.query_args();
    // The comment-less form check-in needs the same _authenticator as the checkout form.
    if (!args.count("_authenticator") || args["_authenticator"] != csrf_token(call.user))
        return error_reply(403, "The _authenticator value is missing or wrong.");
    return Reply::answer(_finish_checkin(call, "", false));
}

Reply Server::_cancel(Call& call) {
    int status = 0;
    std::string holder;
    // Works like check-in, but reverts to the last stored version instead of adding one. JSON
    // clients get 204; others are redirected to the document.
    repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files& files) {
        status = may_finish_checkout(doc, call.user);
        holder = doc.checked_out_by.value_or("");
        if (status) return;
        files.revert_to_last_version(doc);
        doc.checked_out_by.reset();
    });
    if (status == 412) return error_reply(412, "The document is not checked out.");
    if (status == 403) return error_reply(403, "The document is checked out by " + holder + ".");
    if (_accepts_json(call.req)) return Reply::answer(Response::empty(204));
    return Reply::answer(Response::redirect(302, call.doc_url()));
}

Reply Server::_template_file(Call& call) {
    auto doc = repo_.find(call.doc_id);
    if (!doc) return error_reply(404, "No such document.");
    std::string xml;
    // call.rest selects the file: connect-xml builds the batch file with a fresh checkout link for
    // the calling user, and any other value builds the docproperties file. The template id falls
    // back to letter when created_from is empty. Every value inserted into the XML goes through
    // _xml_escape.
    if (call.rest == "connect-xml") {
        std::string checkout_link = "tk:" + issue_token("checkout", Json::array({doc->id}), call.user, call.base);
        xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<OneOffixxConnectBatch xmlns=\"http://schema.oneoffixx.com/OneOffixxConnectBatch/1\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "  <Entries>\n"
              "    <OneOffixxConnect>\n"
              "      <Arguments>\n"
              "        <TemplateId>" + _xml_escape(doc->created_from.empty() ? "letter" : doc->created_from) + "</TemplateId>\n"
              "        <LanguageLcid>2055</LanguageLcid>\n"
              "      </Arguments>\n"
              "      <Function name=\"MetaData\" id=\"c364b495-7176-4ce2-9f7c-e71f302b8096\">\n"
              "        <Value key=\"ogg.document.title\" type=\"string\">" + _xml_escape(doc->title) + "</Value>\n"
              "        <Value key=\"ogg.document.reference_number\" type=\"string\">DEV-" + _xml_escape(doc->id) + "</Value>\n"
              "      </Function>\n"
              "      <Commands>\n"
              "        <Command Name=\"DefaultProcess\">\n"
              "          <Parameters>\n"
              "            <Add key=\"Start\">false</Add>\n"
              "          </Parameters>\n"
              "        </Command>\n"
              "        <Command Name=\"SaveAs\">\n"
              "          <Parameters>\n"
              "            <Add key=\"Overwrite\">true</Add>\n"
              "            <Add key=\"CreateFolder\">true</Add>\n"
              "            <Add key=\"AllowUpdateDocumentPart\">false</Add>\n"
              "            <Add key=\"Filename\">" + _xml_escape(doc->filename) + "</Add>\n"
              "          </Parameters>\n"
              "        </Command>\n"
              "        <Command Name=\"InvokeProcess\">\n"
              "          <Parameters>\n"
              "            <Add key=\"Command\">Tessark</Add>\n"
              "            <Add key=\"Arguments\">" + _xml_escape(checkout_link) + "</Add>\n"
              "          </Parameters>\n"
              "        </Command>\n"
              "      </Commands>\n"
              "    </OneOffixxConnect>\n"
              "  </Entries>\n"
              "</OneOffixxConnectBatch>\n";
    } else {
        xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<docugate>\n"
              "  <connection>\n"
              "    <server>" + _xml_escape(call.base) + "</server>\n"
              "    <template>" + _xml_escape(doc->created_from.empty() ? "letter" : doc->created_from) + "</template>\n"
              "  </connection>\n"
              "  <docproperties>\n"
              "    <docproperty name=\"Document.Title\">" + _xml_escape(doc->title) + "</docproperty>\n"
              "    <docproperty name=\"Document.ReferenceNumber\">DEV-" + _xml_escape(doc->id) + "</docproperty>\n"
              "    <docproperty name=\"User.Id\">" + _xml_escape(call.user) + "</docproperty>\n"
              "  </docproperties>\n"
              "</docugate>\n";
    }
    return Reply::answer(Response::text(200, xml, "text/xml; charset=utf-8"));
}

Reply Server::_checkout_url(Call& call) {
    // The token must name a document. The answer is a new checkout token for that document as a
    // tk: link, issued for the same user and base URL.
    if (call.doc_id.empty()) return error_reply(404, "The token names no document.");
    auto doc = repo_.find(call.doc_id);
    if (!doc) return error_reply(404, "No such document.");
    Json j = Json::object();
    j["url"] = "tk:" + issue_token("checkout", Json::array({doc->id}), call.user, call.base);
    return Reply::answer(Response::json(200, j));
}

}  // namespace tessark::devserver
