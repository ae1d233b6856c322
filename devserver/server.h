#pragma once
// The development document server: routes every request to its operation, checks the bearer
// token, applies injected faults, keeps the request log, and runs the document operations.
// One class whose operations are split by concern over several files:
//   server.cpp         routing, tokens, authentication, faults, request log
//   api_documents.cpp  metadata, checkout, status, lock service, download, check-in, cancel,
//                      template files, checkout address of created documents
//   webdav.cpp         LOCK (new and refresh), UNLOCK, PUT, OPTIONS
//   tus.cpp            resumable uploads (TUS 1.0.0 creation, PATCH, HEAD)
//   forms.cpp          the upload form and the form check-in (multipart bodies)
//   admin.cpp          the admin interface for tests
//   page.cpp           the HTML pages, the external-editor file and the "tk:" links
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "faults.h"
#include "http.h"
#include "repository.h"
#include "tls.h"
#include "tus.h"

namespace tessark::devserver {

// What a document request carries once routed and authenticated.
struct Call {
    Request& req;
    std::string base;        // scheme://host:port as the client addressed the server
    std::string doc_id;      // the document the path names ("" when none)
    std::string rest;        // path below the document: "download", "upload/<id>", ...
    std::optional<Json> claims;  // verified token claims
    std::string user;            // the claims' "sub"
    std::string token;           // the bearer token itself
    std::string token_error;     // why a presented token was refused

    std::string doc_url() const { return base + "/docs/" + doc_id; }
};

class Server : public Handler {
public:
    explicit Server(Config config);
    ~Server() override;

    // Loads the documents (seeding them when asked) and opens the listeners. Throws.
    void start();
    void stop();

    uint16_t port() const { return http_.port(); }
    std::optional<uint16_t> tls_port() const;
    std::string base_url() const;      // http://127.0.0.1:<port>
    std::string tls_base_url() const;  // https://localhost:<tls port> ("" without TLS)
    const Config& config() const { return config_; }
    const std::filesystem::path& ca_file() const { return tls_.cert_file; }
    Repository& repository() { return repo_; }

    // A signed token for `action` on `documents` (the "documents" claim) issued to `user`,
    // whose "url" claim is the metadata address under `base`.
    std::string issue_token(const std::string& action, const Json& documents, const std::string& user,
                            const std::string& base, std::optional<double> lifetime = std::nullopt,
                            const Json& extra_claims = Json::object()) const;
    // The ready "tk:" links of the start-up text: {"edit", "view", "attach", "oneoffixx", "docugate"}.
    Json action_links(const std::string& base) const;
    // The CSRF value ("csrf-token", "_authenticator") of a user.
    std::string csrf_token(const std::string& user) const;

    Reply begin(Request& request) override;
    void answered(const Request& request, const Response* response, uint64_t body_size) override;

private:
    std::string _base_for(const Request& req) const;
    void _authenticate(Call& call) const;
    bool _action_allows(const std::string& action, const std::string& operation) const;
    bool _in_scope(const Call& call) const;
    std::optional<std::string> _resolve_document_entry(const Json& entry) const;
    Reply _dispatch(Call& call);
    Reply _unknown(Call& call);

    // api_documents.cpp
    Reply _metadata(Call& call);
    Json _payload(const DocumentState& doc, const std::string& action, Call& call) const;
    Reply _checkout_json(Call& call);
    Reply _checkout_form(Call& call);
    Reply _status(Call& call);
    Reply _service_lock(Call& call);
    Reply _service_unlock(Call& call);
    Reply _download(Call& call);
    Reply _checkin_json(Call& call);
    Reply _checkin_without_comment(Call& call);
    Response _finish_checkin(Call& call, const std::string& comment, bool json_answer);
    Reply _cancel(Call& call);
    Reply _template_file(Call& call);
    Reply _checkout_url(Call& call);

    // webdav.cpp
    Reply _dav_lock(Call& call);
    Reply _dav_unlock(Call& call);
    Reply _dav_put(Call& call);
    Reply _dav_options(Call& call);

    // tus.cpp
    Reply _tus_create(Call& call);
    Reply _tus_patch(Call& call);
    Reply _tus_head(Call& call);
    Reply _tus_options(Call& call);

    // forms.cpp
    Reply _upload_form(Call& call);
    Reply _checkin_with_comment(Call& call);

    // admin.cpp
    Reply _admin(Request& req);
    Response _admin_route(Request& req, const std::string& path, const Json& body);

    // page.cpp
    Reply _page(Call& call);
    Reply _document_page(Call& call);
    Reply _reauth_page(Call& call);
    Reply _external_edit(Call& call);

    Config config_;
    TlsMaterial tls_;
    Repository repo_;
    TusUploads uploads_;
    FaultTable faults_;
    RequestLog log_;
    HttpServer http_;
    HttpServer https_;
    bool https_started_ = false;
};

// Shortcuts for the answers that every handler gives.
Reply error_reply(int status, const std::string& message);
Response error_response(int status, const std::string& message);

}  // namespace tessark::devserver
