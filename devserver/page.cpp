// The pages a browser sees: the list of documents with their "tk:" links (edit, view, mail,
// template tools, external editor), one document's page (the target of the form redirects),
// the credential-refresh page, and the external-editor file.
#include <ctime>

#include "crypto.h"
#include "server.h"

namespace tessark::devserver {

namespace {

// Escapes the five HTML-special characters, single and double quotes included, so the result can
// go into quoted attribute values as well as text. Every other byte passes through unchanged.
std::string _html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Formats seconds since the epoch as local time, dropping any fractional part.
std::string _time(double t) {
    std::time_t s = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

const char* STYLE =
    "<style>body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse}"
    "td,th{border:1px solid #ccc;padding:.3em .6em;text-align:left}th{background:#f3f3f3}"
    "a.tk{margin-right:.6em}code{background:#f6f6f6;padding:0 .2em}</style>";

std::string _page_start(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + _html(title) + "</title>" +
           STYLE + "</head><body>\n<h1>" + _html(title) + "</h1>\n";
}

// Builds the state cell with the names already escaped, so callers insert the result as it is.
// Example: a document checked out by u with u's webdav lock gives "checked out by u, locked by u
// (webdav)".
std::string _state_text(const DocumentState& d) {
    std::string s;
    s += d.checked_out_by ? "checked out by " + _html(*d.checked_out_by) : "checked in";
    if (d.lock) s += ", locked by " + _html(d.lock->owner) + " (" + _html(d.lock->kind) + ")";
    if (d.pending_changes) s += ", changes not checked in";
    return s;
}

// No page is cached, since each one embeds freshly issued tokens.
Response _html_response(std::string body) {
    Response r = Response::text(200, std::move(body), "text/html; charset=utf-8");
    r.with("Cache-Control", "no-store");
    return r;
}

}  // namespace

// Lists every document with its actions. Each tk: link carries a token issued for the configured
// user and this request's base, naming one action and a one-element array of document ids.
Reply Server::_page(Call& call) {
    const std::string& user = config_.user;
    std::string b = _page_start("Tessark development server");
    b += "<p>Signed in as <b>" + _html(user) + "</b>. Links open Tessark through the <code>tk:</code> URL handler.</p>\n";
    b += "<table><tr><th>Document</th><th>File</th><th>Version</th><th>State</th><th>Server variants</th><th>Actions</th></tr>\n";
    Json all = Json::array();
    for (const auto& d : repo_.list()) {
        all.push_back(d.id);
        std::string ids = Json::array({d.id}).dump();
        std::string edit = "tk:" + issue_token("checkout", Json::array({d.id}), user, call.base);
        std::string view = "tk:" + issue_token("view", Json::array({d.id}), user, call.base);
        std::string mail = "tk:" + issue_token("attach", Json::array({d.id}), user, call.base);
        // Every repository value and every link is passed through _html before it goes into the
        // markup.
        b += "<tr><td><a href=\"/docs/" + _html(d.id) + "\">" + _html(d.title) + "</a></td><td>" + _html(d.filename) +
             "</td><td>" + std::to_string(d.version()) + "</td><td>" + _state_text(d) + "</td><td>" +
             _html(d.profile.api + " / " + d.profile.lock + " lock / " + d.profile.upload + " upload") + "</td><td>" +
             "<a class=\"tk\" href=\"" + _html(edit) + "\">Edit</a>" + "<a class=\"tk\" href=\"" + _html(view) +
             "\">View</a>" + "<a class=\"tk\" href=\"" + _html(mail) + "\">Mail</a>" +
             "<a class=\"tk\" href=\"/docs/" + _html(d.id) + "/external_edit\">External editor</a></td></tr>\n";
    }
    b += "</table>\n";
    // The bulk links appear only when at least one document exists. The second one adds a flags
    // list holding "-attach" to its token, and the page labels it as mailing links only.
    if (!all.empty()) {
        std::string mail_all = "tk:" + issue_token("attach", all, user, call.base);
        std::string links_only = "tk:" + issue_token("attach", all, user, call.base, std::nullopt, Json{{"flags", {"-attach"}}});
        b += "<p><a class=\"tk\" href=\"" + _html(mail_all) + "\">Mail all documents</a>"
             "<a class=\"tk\" href=\"" + _html(links_only) + "\">Mail links to all documents</a></p>\n";
    }
    b += "<h2>New document from a template</h2>\n<table><tr><th>Template</th><th>Tool</th></tr>\n";
    for (const auto& t : templates()) {
        // Each template row gets fresh random tickets, one per tool, so every page load issues new
        // and distinct tickets.
        std::string oneoffixx = "tk:" + issue_token("oneoffixx", Json::array({Json{{"template", t.id}, {"ticket", random_hex(16)}}}), user, call.base);
        std::string docugate = "tk:" + issue_token("docugate", Json::array({Json{{"template", t.id}, {"ticket", random_hex(16)}}}), user, call.base);
        b += "<tr><td>" + _html(t.title) + "</td><td><a class=\"tk\" href=\"" + _html(oneoffixx) + "\">OneOffixx</a>"
             "<a class=\"tk\" href=\"" + _html(docugate) + "\">Docugate</a></td></tr>\n";
    }
    b += "</table>\n<p>Each template link creates one new document when Tessark first asks for it.</p>\n</body></html>\n";
    return Reply::answer(_html_response(b));
}

// Shows one document's details and its versions newest first, by walking the version list in
// reverse.
Reply Server::_document_page(Call& call) {
    auto d = repo_.find(call.doc_id);
    if (!d) return error_reply(404, "No such document.");
    std::string b = _page_start(d->title);
    b += "<p>File <b>" + _html(d->filename) + "</b> (" + _html(d->content_type) + ", " + std::to_string(d->size) +
         " bytes), version " + std::to_string(d->version()) + ", " + _state_text(*d) + ".</p>\n";
    std::string edit = "tk:" + issue_token("checkout", Json::array({d->id}), config_.user, call.base);
    b += "<p><a class=\"tk\" href=\"" + _html(edit) + "\">Edit</a><a href=\"/\">All documents</a></p>\n";
    b += "<h2>Versions</h2>\n<table><tr><th>Version</th><th>Comment</th><th>By</th><th>When</th><th>Size</th></tr>\n";
    for (auto it = d->versions.rbegin(); it != d->versions.rend(); ++it)
        b += "<tr><td>" + std::to_string(it->number) + "</td><td>" + _html(it->comment) + "</td><td>" + _html(it->user) +
             "</td><td>" + _time(it->time) + "</td><td>" + std::to_string(it->size) + "</td></tr>\n";
    b += "</table>\n</body></html>\n";
    return Reply::answer(_html_response(b));
}

// Confirms a refreshed session and offers a new checkout link for the same document. An unknown id
// gets a 404, as on the other document pages.
Reply Server::_reauth_page(Call& call) {
    auto d = repo_.find(call.doc_id);
    if (!d) return error_reply(404, "No such document.");
    std::string edit = "tk:" + issue_token("checkout", Json::array({d->id}), config_.user, call.base);
    std::string b = _page_start("Credentials refreshed");
    b += "<p>Your session for <b>" + _html(d->title) + "</b> is fresh again. Go back to Tessark and try again, or "
         "<a class=\"tk\" href=\"" + _html(edit) + "\">open the document again</a>.</p>\n</body></html>\n";
    return Reply::answer(_html_response(b));
}

// Answers with the external-editor file: key:value header lines, a blank line, then the document
// content sent from the descriptor that open_content returned. The server closes that descriptor
// after sending.
Reply Server::_external_edit(Call& call) {
    auto content = repo_.open_content(call.doc_id);
    if (!content) return error_reply(404, "No such document.");
    const DocumentState& d = content->doc;
    // One header line per entry: a line break inside a value would end the header early.
    auto line = [](const std::string& key, std::string value) {
        for (char& c : value)
            if (c == '\r' || c == '\n') c = ' ';
        return key + ":" + value + "\n";
    };
    std::string header;
    header += line("url", call.doc_url());
    header += line("title", d.title);
    header += line("content_type", d.content_type);
    header += line("meta_type", "File");
    header += line("filename", d.filename);
    // The editor authenticates with a bearer token scoped to external_edit for this one document.
    header += line("auth", "Bearer " + issue_token("external_edit", Json::array({d.id}), config_.user, call.base));
    // A lock token is included only when the configured user holds a webdav lock on the document.
    // The token of any other lock stays out of the file.
    if (d.lock && d.lock->kind == "webdav" && d.lock->owner == config_.user) header += line("lock-token", d.lock->token);
    // The blank line marks the end of the header and the start of the content.
    header += "\n";
    Response r;
    r.status = 200;
    r.body = header;  // followed by the content, read from the file as it is sent
    r.fd = content->fd;
    // fd_size tells the server how many bytes to send from the file after the header text.
    r.fd_size = content->size;
    r.with("Content-Type", "application/x-zope-edit");
    r.with("Content-Disposition", "attachment; filename=\"" + d.id + ".doz\"");
    r.with("Cache-Control", "no-store");
    return Reply::answer(r);
}

}  // namespace tessark::devserver
