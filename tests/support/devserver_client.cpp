/*
 * Drives a development server from tests through its "/_admin/" endpoints: creating documents,
 * issuing tokens and links, injecting faults, setting document state and reading its request log.
 * The constructor takes the server URL and admin key from the environment (available() tells
 * whether both are set), reads the server's config and remembers the request log's last position,
 * so requests() and calls() see only entries logged afterwards. Every issued token or link is
 * kept, so issued_secrets() can hand them to the credential scan. Admin calls go through admin(),
 * which turns a failed call into a test failure instead of throwing.
 */
#include "support/devserver_client.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "tessark/base/util/base64.h"

namespace tessark::test {

namespace fs = std::filesystem;

namespace {

// An unset variable reads as empty, which available() treats as missing.
std::string _env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "METHOD operation" of each request-log entry.
std::vector<std::string> _call_names(const Json& entries) {
    // An entry missing "method" or "operation" gives an empty part, for example " lock".
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.value("method", std::string()) + " " + entry.value("operation", std::string()));
    return out;
}

}  // namespace

bool DevServer::available() { return !_env("TESSARK_DEVSERVER_URL").empty() && !_env("TESSARK_DEVSERVER_ADMIN_KEY").empty(); }

// Each instance gets its own adapter path under the temp directory, named with a random id.
DevServer::DevServer(std::string id_prefix)
    : id_prefix_(std::move(id_prefix)),
      url_(_env("TESSARK_DEVSERVER_URL")),
      admin_key_(_env("TESSARK_DEVSERVER_ADMIN_KEY")),
      adapter_(fs::temp_directory_path() / ("tk-admin-" + random_id(8))) {
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    // admin() needs client_, so the client is created before the config request below.
    client_ = std::make_unique<WebDAVClient>(adapter_, WebDAVClientOptions{&sleeper_, std::nullopt});
    Json config = admin("GET", "config");
    // When config lacks these fields, the defaults are user "devuser" and no TLS URL.
    user_ = config.value("user", std::string("devuser"));
    tls_url_ = config.value("tls_url", std::string());
    // Requests of earlier tests are of no interest; reading only the newer ones keeps every
    // request-log query small however many tests ran before.
    log_start_ = admin("GET", "requests?since=9999999999999999999").value("last", std::uint64_t{0});
}

// Both URLs separated by ';' when the server has a TLS URL, otherwise the plain URL alone.
std::string DevServer::trusted_servers() const { return tls_url_.empty() ? url_ : url_ + ";" + tls_url_; }

void DevServer::trust(ScriptedAdapter& adapter) const {
    adapter.settings_values.machine["TrustedServers"] = trusted_servers();
}

Json DevServer::admin(const std::string& method, const std::string& path, const Json& body) {
    HeaderMap headers{{"X-Tessark-Admin-Key", admin_key_}, {"Accept", "application/json"}};
    WebDAVParams params;
    params.url = url_ + "/_admin/" + path;
    std::optional<Json> json;
    // A null body means no request body at all.
    if (!body.is_null()) json = body;
    ClientResult result = client_->request(method, params, json, {}, headers);
    // Any non-2xx status or missing response fails the test and answers a null Json, so the test
    // continues.
    if (!result.status || *result.status / 100 != 2) {
        ADD_FAILURE() << "admin " << method << " " << path << " -> "
                      << (result.status ? std::to_string(*result.status) : "no response") << " " << result.reason << " "
                      << result.text.value_or("");
        return Json();
    }
    // A 2xx answer with an empty or unparsable body answers an empty object.
    if (!result.response || result.response->body.empty()) return Json::object();
    Json parsed = result.response->json();
    return parsed.is_discarded() ? Json::object() : parsed;
}

std::string DevServer::create_document(const Json& profile, const std::string& content, const std::string& filename,
                                       const std::string& content_type) {
    // The prefix groups this test's documents, and the random part keeps ids apart.
    std::string id = id_prefix_ + random_id(12);
    admin("POST", "documents",
          Json{{"id", id},
               {"filename", filename},
               {"title", filename},
               {"content_type", content_type},
               {"profile", profile},
               {"content_base64", base64::encode(content)}});
    return id;
}

std::string DevServer::token(const std::string& action, const Json& documents, const Json& extra) {
    Json body{{"action", action}, {"documents", documents}};
    // Fields of extra are added, and they override "action" or "documents" when they share a name.
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    // An empty token from a failed call is recorded too; the scan ignores it as shorter than 8
    // characters.
    std::string token = admin("POST", "token", body).value("token", std::string());
    issued_tokens_.push_back(token);
    return token;
}

std::string DevServer::link(const std::string& action, const Json& documents, const Json& extra) {
    Json body{{"action", action}, {"documents", documents}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    Json answer = admin("POST", "token", body);
    std::string link = answer.value("link", std::string());
    // The token is the text after the link's last ':'. With no ':', rfind gives npos, npos + 1
    // wraps to 0, and the whole link is kept.
    issued_tokens_.push_back(link.substr(link.rfind(':') + 1));
    return link;
}

std::vector<std::string> DevServer::issued_secrets() const {
    std::vector<std::string> secrets;
    for (const auto& token : issued_tokens_) {
        secrets.push_back(token);
        // Each token plus its last dot-separated part, so "a.b.c" gives "a.b.c" and "c", and a
        // leaked signature on its own is found too.
        if (auto dot = token.rfind('.'); dot != std::string::npos) secrets.push_back(token.substr(dot + 1));
    }
    return secrets;
}

void DevServer::fault(const std::string& document, Json fault) {
    // An explicit "document" field in the fault takes precedence; an empty argument adds none.
    if (!fault.contains("document") && !document.empty()) fault["document"] = document;
    admin("POST", "faults", fault);
}

Json DevServer::document(const std::string& id) { return admin("GET", "documents/" + id); }

std::string DevServer::content(const std::string& id, std::optional<int> version) {
    HeaderMap headers{{"X-Tessark-Admin-Key", admin_key_}};
    std::string url = url_ + "/_admin/documents/" + id + "/content";
    if (version) url += "?version=" + std::to_string(*version);
    ClientResult result = client_->get(url, headers);
    // Only exactly 200 counts. A 0 in the message means no response arrived.
    if (result.status != 200 || !result.response) {
        ADD_FAILURE() << "content of " << id << " -> " << (result.status ? *result.status : 0);
        return "";
    }
    return result.response->body;
}

void DevServer::set_state(const std::string& id, const Json& state) { admin("POST", "documents/" + id + "/state", state); }

Json DevServer::_log_since_start() { return admin("GET", "requests?since=" + std::to_string(log_start_)); }

// Skips entries carrying the X-Flow-Drain header, which consume_fault sends, so drain requests
// never show up in a test's expectations. Header names are looked up in lower case.
Json DevServer::requests(const std::string& id) {
    Json out = Json::array();
    for (const auto& entry : _log_since_start().value("requests", Json::array())) {
        if (entry.value("document", std::string()) != id) continue;
        if (entry.contains("headers") && entry["headers"].contains("x-flow-drain")) continue;
        out.push_back(entry);
    }
    return out;
}

Json DevServer::requests(const std::string& id, const std::string& operation) {
    Json out = Json::array();
    for (const auto& entry : requests(id))
        if (entry.value("operation", std::string()) == operation) out.push_back(entry);
    return out;
}

std::vector<std::string> DevServer::calls(const std::string& id) { return _call_names(requests(id)); }

// Unlike requests(id), this keeps drain requests.
Json DevServer::user_requests(const std::string& user) {
    Json out = Json::array();
    for (const auto& entry : _log_since_start().value("requests", Json::array()))
        if (entry.value("user", std::string()) == user) out.push_back(entry);
    return out;
}

std::vector<std::string> DevServer::user_calls(const std::string& user) { return _call_names(user_requests(user)); }

// Uses up one pending fault by sending a request on the operation's route, marked as a drain so
// requests() hides it. The answer is ignored.
void DevServer::consume_fault(const std::string& id, const std::string& operation) {
    static const std::map<std::string, std::pair<std::string, std::string>> routes = {
        {"lock", {"POST", "/lock"}},         {"refresh", {"LOCK", ""}},
        {"unlock", {"POST", "/unlock"}},     {"put", {"PUT", ""}},
        {"tus_create", {"POST", "/upload"}}, {"tus_patch", {"PATCH", "/upload/drain"}},
        {"upload_form", {"POST", "/upload-form"}}, {"checkin", {"POST", "/checkin"}},
        {"cancel", {"POST", "/cancelcheckout"}},   {"download", {"GET", "/download"}},
        {"checkout", {"POST", "/checkout"}},
    };
    auto route = routes.find(operation);
    // An unknown operation fails the test and sends nothing.
    if (route == routes.end()) {
        ADD_FAILURE() << "no route known to use up a fault of " << operation;
        return;
    }
    // A client of its own: its first request opens a new connection, which the HTTP library
    // never sends again by itself.
    WebDAVClient fresh(adapter_, WebDAVClientOptions{&sleeper_, std::nullopt});
    WebDAVParams params;
    // An empty route suffix ("refresh", "put") targets the document URL itself.
    params.url = url_ + "/docs/" + id + route->second.second;
    fresh.request(route->second.first, params, std::nullopt, {}, HeaderMap{{"X-Flow-Drain", "1"}});
}

}  // namespace tessark::test
