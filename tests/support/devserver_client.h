#pragma once
// The tests' client of the development document server: its admin interface (documents,
// tokens and links, faults, state, request log) reached through the program's own HTTP client.
// The server is the one the ctest fixture started (TESSARK_DEVSERVER_URL and
// TESSARK_DEVSERVER_ADMIN_KEY).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_adapter.h"
#include "support/test_doubles.h"
#include "tessark/base/util/json.h"
#include "tessark/net/webdav.h"

namespace tessark::test {

class DevServer {
public:
    // `id_prefix` starts the ids of the documents this client creates.
    explicit DevServer(std::string id_prefix = "test-");
    // True when the fixture's server is known to the test.
    static bool available();
    const std::string& url() const { return url_; }
    const std::string& user() const { return user_; }
    // The server's origins (HTTP and HTTPS) as an administrator lists them in the machine's
    // "TrustedServers"; trust(adapter) writes them there, as every test of a flow the user
    // would not be asked about does.
    std::string trusted_servers() const;
    void trust(ScriptedAdapter& adapter) const;

    Json admin(const std::string& method, const std::string& path, const Json& body = nullptr);
    // Creates a document with the given server variants and content; answers its id.
    std::string create_document(const Json& profile, const std::string& content,
                                const std::string& filename = "Report.txt", const std::string& content_type = "text/plain");
    // The bare token, or the whole "tk:" link, for the action on the documents (any JSON
    // entries); `extra` is merged into the admin request ("flags", "claims", "user").
    std::string token(const std::string& action, const Json& documents, const Json& extra = Json::object());
    std::string link(const std::string& action, const Json& documents, const Json& extra = Json::object());
    // Every token this client had issued, and the signature of each, for credential scans.
    std::vector<std::string> issued_secrets() const;
    // Injects a fault; `document` scopes it unless the fault names one.
    void fault(const std::string& document, Json fault);
    Json document(const std::string& id);
    std::string content(const std::string& id, std::optional<int> version = std::nullopt);
    void set_state(const std::string& id, const Json& state);

    // Requests filed under the document since this client was made, oldest first (without
    // those that used up a fault, see consume_fault); only those of one operation; and
    // "METHOD operation" of each.
    Json requests(const std::string& id);
    Json requests(const std::string& id, const std::string& operation);
    std::vector<std::string> calls(const std::string& id);
    // The same for every request made with a token of the user (the metadata request too,
    // which is filed under no document).
    Json user_requests(const std::string& user);
    std::vector<std::string> user_calls(const std::string& user);
    // Uses up one injected fault of the operation with a request of its own on a new connection.
    void consume_fault(const std::string& id, const std::string& operation);

private:
    Json _log_since_start();

    std::string id_prefix_;
    std::string url_;
    std::string admin_key_;
    std::string user_;
    std::string tls_url_;
    std::uint64_t log_start_ = 0;  // request-log position when the client was made
    std::vector<std::string> issued_tokens_;
    ScriptedAdapter adapter_;
    NoSleeper sleeper_;
    std::unique_ptr<WebDAVClient> client_;
};

}  // namespace tessark::test
