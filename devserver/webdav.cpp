// WebDAV on the document URL: LOCK (a new lock, or a refresh without body), UNLOCK, PUT with
// If-header checks, and OPTIONS.
#include "webdav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "log.h"
#include "server.h"

namespace tessark::devserver {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Parsers

std::optional<std::vector<std::string>> parse_if_header(const std::string& h) {
    // One cursor `i` walks the whole header. Every parenthesised list must hold at least one
    // condition, and the header needs at least one list. Tokens from all lists are collected into
    // one vector, so "(<a>) (<b>)" gives {a, b}.
    std::vector<std::string> tokens;
    size_t i = 0;
    size_t lists = 0;
    auto skip_ws = [&] {
        while (i < h.size() && (h[i] == ' ' || h[i] == '\t')) ++i;
    };
    // Expects h[i] to be the opening character. Returns the text up to the first `close` after it
    // and moves `i` past that close; a missing close makes the caller treat the header as
    // malformed.
    auto read_until = [&](char close) -> std::optional<std::string> {
        size_t end = h.find(close, i + 1);
        if (end == std::string::npos) return std::nullopt;
        std::string inside = h.substr(i + 1, end - i - 1);
        i = end + 1;
        return inside;
    };
    while (true) {
        skip_ws();
        if (i >= h.size()) break;
        if (h[i] == '<') {  // resource tag
            if (!read_until('>')) return std::nullopt;
            continue;
        }
        // Anything other than a resource tag or a list opener, such as a stray word, rejects the
        // whole header.
        if (h[i] != '(') return std::nullopt;
        ++i;
        size_t conditions = 0;
        while (true) {
            skip_ws();
            if (i >= h.size()) return std::nullopt;
            if (h[i] == ')') {
                ++i;
                break;
            }
            bool negated = false;
            // "Not" is matched case-sensitively and needs no space after it. A negated token is
            // checked but not collected, so "(Not <a> <b>)" yields {b}.
            if (h.compare(i, 3, "Not") == 0) {
                negated = true;
                i += 3;
                skip_ws();
                if (i >= h.size()) return std::nullopt;
            }
            if (h[i] == '<') {
                auto token = read_until('>');
                // An empty "<>" state token is malformed.
                if (!token || token->empty()) return std::nullopt;
                if (!negated) tokens.push_back(*token);
            } else if (h[i] == '[') {
                if (!read_until(']')) return std::nullopt;
            } else {
                return std::nullopt;
            }
            ++conditions;
        }
        // An empty list "()" is malformed.
        if (conditions == 0) return std::nullopt;
        ++lists;
    }
    // An empty or all-whitespace header gives nothing rather than an empty vector, so _dav_put
    // answers 400 for such an If header.
    if (lists == 0) return std::nullopt;
    return tokens;
}

namespace {

// Matches on the namespace URI, so any prefix bound to "DAV:" works. A null node simply fails the
// match.
bool _is_dav(xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), "DAV:") == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Looks only at direct children and returns the first match. A null parent gives null, which lets
// parse_lockinfo look up children before it checks the root.
xmlNode* _child(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (_is_dav(c, name)) return c;
    return nullptr;
}

// xmlNodeGetContent joins the text of all descendants, which is then trimmed of ASCII whitespace
// at both ends; content that is all whitespace gives "".
std::string _text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    size_t a = out.find_first_not_of(" \t\r\n");
    size_t b = out.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : out.substr(a, b - a + 1);
}

// Only these four characters are replaced; every other byte, including non-ASCII, passes through
// unchanged.
std::string _xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<LockRequest> parse_lockinfo(const std::string& body, std::string& error) {
    // No network access, no entity expansion, no DTD loading: the body is outside input.
    xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "lockinfo.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        error = "The LOCK body is not well-formed XML.";
        return std::nullopt;
    }
    LockRequest request;
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* scope = _child(root, "lockscope");
    xmlNode* type = _child(root, "locktype");
    // A scope naming something other than exclusive (e.g. shared), or a type other than write,
    // still parses; the flags below come out false and _dav_lock refuses them.
    if (!_is_dav(root, "lockinfo") || !scope || !type) {
        error = "The LOCK body must be a DAV: lockinfo element with lockscope and locktype.";
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    request.exclusive = _child(scope, "exclusive") != nullptr;
    request.write = _child(type, "write") != nullptr;
    // The owner is optional. When it has an href child, that child's text is used; otherwise the
    // whole owner text is used, including the text of any nested elements.
    if (xmlNode* owner = _child(root, "owner")) {
        xmlNode* href = _child(owner, "href");
        request.owner_href = _text(href ? href : owner);
    }
    xmlFreeDoc(doc);
    return request;
}

// Scope, type and depth are fixed text (exclusive, write, 0) whatever the request's Depth was.
// Owner, token and lock root are escaped; the timeout text is inserted as lock.timeout_text(now)
// returns it.
std::string lockdiscovery_xml(const LockInfo& lock, const std::string& lockroot, double now) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
           "<D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope>"
           "<D:depth>0</D:depth>"
           "<D:owner><D:href>" + _xml_escape(lock.owner_href) + "</D:href></D:owner>"
           "<D:timeout>" + lock.timeout_text(now) + "</D:timeout>"
           "<D:locktoken><D:href>" + _xml_escape(lock.token) + "</D:href></D:locktoken>"
           "<D:lockroot><D:href>" + _xml_escape(lockroot) + "</D:href></D:lockroot>"
           "</D:activelock></D:lockdiscovery></D:prop>\n";
}

// ---------------------------------------------------------------------------------------------
// Handlers

namespace {

constexpr size_t LOCK_BODY_LIMIT = 64 * 1024;

Response _xml(int status, const std::string& body) { return Response::text(status, body, "application/xml; charset=utf-8"); }

// Turns a status from dav_write_access into a message: 423 names the lock owner when there is a
// lock, 412 reports a wrong token, and any other status gets a generic text.
Response _access_refused(int status, const DocumentState& doc) {
    if (status == 423)
        return error_response(423, "The document is locked" + (doc.lock ? " by " + doc.lock->owner : std::string()) +
                                       "; submit its lock token in an If header.");
    if (status == 412) return error_response(412, "The submitted lock token is not the document's lock.");
    return error_response(status, "Access refused.");
}

// Writes a PUT body into a temporary file; the document takes it when the body is complete.
class PutSink : public BodySink {
public:
    // O_EXCL with mode 0600 creates a fresh private file. If the open fails, fd_ stays -1 and the
    // failure surfaces as 507 at the first write or at finish, not here.
    PutSink(Repository& repo, std::string doc_id, std::string user, std::vector<std::string> tokens)
        : repo_(repo), doc_id_(std::move(doc_id)), user_(std::move(user)), tokens_(std::move(tokens)) {
        path_ = repo_.new_temp_path();
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    // Unless replace_content has taken the file, it is deleted, so an aborted or refused PUT
    // leaves no temporary file behind.
    ~PutSink() override {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ec;
        if (!committed_) fs::remove(path_, ec);
    }
    std::optional<Response> write(const char* data, size_t size) override {
        if (fd_ < 0) return error_response(507, "Cannot store the body.");
        size_t done = 0;
        // Loops until every byte is written, since ::write may write only part of the buffer; an
        // EINTR interruption is retried rather than failed.
        while (done < size) {
            ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return error_response(507, std::string("Cannot store the body: ") + std::strerror(errno));
            }
            done += static_cast<size_t>(n);
        }
        return std::nullopt;
    }
    // Access is checked again inside repo_.update because the lock may have changed while the body
    // streamed. A copy of the state is kept so the refusal message can be built after the update.
    Response finish() override {
        if (fd_ < 0) return error_response(507, "Cannot store the body.");
        ::close(fd_);
        fd_ = -1;
        int status = 0;
        DocumentState seen;
        bool found = repo_.update(doc_id_, [&](DocumentState& doc, Repository::Files& files) {
            seen = doc;
            status = dav_write_access(doc, user_, tokens_);
            if (status == 0) {
                files.replace_content(doc, path_);
                committed_ = true;
            }
        });
        if (!found) return error_response(404, "No such document.");
        if (status) return _access_refused(status, seen);
        return Response::empty(204);
    }

private:
    Repository& repo_;
    std::string doc_id_;
    std::string user_;
    std::vector<std::string> tokens_;
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

// Depth defaults to "0" and "infinity" is accepted, but the answer always reports depth 0. With a
// body, a new lock is created; without one, an existing lock is refreshed.
Reply Server::_dav_lock(Call& call) {
    std::string depth = call.req.header_or("Depth", "0");
    if (depth != "0" && depth != "infinity") return error_reply(400, "Depth must be 0 or infinity.");
    std::optional<double> timeout = parse_timeout(call.req.header_or("Timeout"));
    if (call.req.has_body()) {
        // The callback runs only after the whole body has arrived, so it captures `call` by value.
        return Reply::receive(std::make_unique<BufferSink>(LOCK_BODY_LIMIT, [this, call, timeout](std::string body) {
            std::string error;
            auto request = parse_lockinfo(body, error);
            if (!request) return error_response(400, error);
            if (!request->exclusive || !request->write)
                return error_response(400, "Only exclusive write locks are supported.");
            int status = 0;
            std::optional<LockInfo> lock;
            double now = now_seconds();
            bool found = repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) {
                status = dav_lock(doc, call.user, request->owner_href, timeout, now);
                lock = doc.lock;
            });
            if (!found) return error_response(404, "No such document.");
            // Any status other than 423 is answered as a granted lock: 200 with the document's
            // lock and its token in the Lock-Token header as a Coded-URL.
            if (status == 423) return error_response(423, "The document is already locked by " + lock->owner + ".");
            Response r = _xml(200, lockdiscovery_xml(*lock, call.doc_url(), now));
            r.with("Lock-Token", "<" + lock->token + ">");
            return r;
        }));
    }
    // Without a body: refresh of the lock named in the If header.
    auto tokens = parse_if_header(call.req.header_or("If"));
    // A refresh needs at least one non-negated state token; negated ones are dropped by
    // parse_if_header.
    if (!tokens || tokens->empty())
        return error_reply(400, "A LOCK without body refreshes a lock and needs an If header with its token.");
    int status = 0;
    std::optional<LockInfo> lock;
    double now = now_seconds();
    bool found = repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) {
        status = dav_refresh(doc, call.user, *tokens, timeout, now);
        lock = doc.lock;
    });
    if (!found) return error_reply(404, "No such document.");
    if (status == 412) return error_reply(412, "The submitted lock token is not the document's lock.");
    if (status == 403) return error_reply(403, "The lock belongs to " + lock->owner + ".");
    return Reply::answer(_xml(200, lockdiscovery_xml(*lock, call.doc_url(), now)));
}

// The token format check uses a separate find before the update. A profile value other than
// "coded" or "bare" accepts either form. A missing document skips the check and gets 404 from the
// update.
Reply Server::_dav_unlock(Call& call) {
    auto token = call.req.header("Lock-Token");
    if (!token || token->empty()) return error_reply(400, "UNLOCK needs a Lock-Token header.");
    if (auto doc = repo_.find(call.doc_id)) {
        bool coded = token->size() >= 2 && token->front() == '<' && token->back() == '>';
        const std::string& form = doc->profile.unlock_token;
        if (form == "coded" && !coded) return error_reply(400, "The Lock-Token header must be a Coded-URL (<token>).");
        if (form == "bare" && coded) return error_reply(400, "The Lock-Token header takes the token without angle brackets.");
    }
    int status = 0;
    std::string owner;
    bool found = repo_.update(call.doc_id, [&](DocumentState& doc, Repository::Files&) {
        // The owner is read before dav_unlock runs, so the 403 message names the lock's owner as
        // it was before the call.
        owner = doc.lock ? doc.lock->owner : "";
        // The header value goes to dav_unlock exactly as received, angle brackets included.
        status = dav_unlock(doc, call.user, *token);
    });
    if (!found) return error_reply(404, "No such document.");
    if (status == 412) return error_reply(412, "The lock token is not the document's lock (the lock may have been lost).");
    if (status == 403) return error_reply(403, "The lock belongs to " + owner + ".");
    return Reply::answer(Response::empty(204));
}

// Without an If header the token list is empty; a malformed If header is refused with 400 before
// anything else.
Reply Server::_dav_put(Call& call) {
    std::vector<std::string> tokens;
    if (auto header = call.req.header("If")) {
        auto parsed = parse_if_header(*header);
        if (!parsed) return error_reply(400, "The If header is malformed.");
        tokens = *parsed;
    }
    auto doc = repo_.find(call.doc_id);
    if (!doc) return error_reply(404, "No such document.");
    // Refuse before the body arrives when the state already says no; checked again at the end.
    if (int status = dav_write_access(*doc, call.user, tokens); status != 0)
        return Reply::answer(_access_refused(status, *doc));
    return Reply::receive(std::make_unique<PutSink>(repo_, call.doc_id, call.user, tokens));
}

// "DAV: 1, 2" advertises class 2 (locking) support next to class 1.
Reply Server::_dav_options(Call& call) {
    Response r = Response::empty(200);
    r.with("DAV", "1, 2");
    r.with("MS-Author-Via", "DAV");
    r.with("Allow", "OPTIONS, GET, HEAD, PUT, LOCK, UNLOCK");
    return Reply::answer(r);
}

}  // namespace tessark::devserver
