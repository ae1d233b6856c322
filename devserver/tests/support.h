#pragma once
// Test support: a real tessark_devserver process per test (fresh data folder, free ports) and
// a small libcurl client that reports exactly what came back.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessark::devserver::test {

using Json = nlohmann::ordered_json;

struct HttpResult {
    long status = 0;       // 0: no HTTP response
    int curl_code = 0;     // CURLcode of the transfer
    std::string error;     // curl's error text
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;  // any case, first match
    Json json() const { return Json::parse(body, nullptr, false); }
};

struct HttpOptions {
    std::string ca_file;            // trust this certificate (HTTPS)
    bool follow_redirects = false;
    long timeout_seconds = 60;
    std::optional<std::filesystem::path> upload_file;  // stream this file as the body
};

HttpResult http(const std::string& method, const std::string& url,
                const std::vector<std::string>& headers = {}, const std::string& body = "",
                const HttpOptions& options = {});

// Sends raw bytes on a TCP connection and returns whatever comes back before the peer closes
// (or the time-out passes).
std::string raw_exchange(uint16_t port, const std::string& bytes, int timeout_ms = 5000);

// A multipart/form-data body: fields then (optionally) one file part.
struct Multipart {
    std::string boundary = "tessarkTestBoundary7MA4YWxkTrZu0gW";
    std::string body;
    void field(const std::string& name, const std::string& value);
    void file(const std::string& name, const std::string& filename, const std::string& content_type, const std::string& data);
    std::string finish();  // closes the body, returns it
    std::string content_type() const { return "Content-Type: multipart/form-data; boundary=" + boundary; }
};

class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extra_args = {"--seed"});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server (again, on the same data folder); waits for its ready file.
    void start(std::vector<std::string> extra_args);
    void stop();  // SIGTERM, then waits for the exit

    std::string url;        // http://127.0.0.1:<port>
    std::string tls_url;    // https://localhost:<port>
    std::string admin;      // <url>/_admin
    std::string admin_key;
    std::string ca_file;
    uint16_t port = 0;
    std::string user;
    std::filesystem::path data_dir;
    std::string stdout_text;  // what the server printed on start
    std::map<std::string, std::string> ready;  // the ready file's entries
    pid_t pid = -1;

private:
    std::filesystem::path dir_;
};

// A running server plus the helpers most tests need.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Admin interface.
    HttpResult admin(const std::string& method, const std::string& path, const Json& body = Json());
    std::string token(const std::string& action, const Json& documents, const std::string& user = "",
                      const Json& extra = Json::object());
    Json doc_state(const std::string& id);
    std::string content(const std::string& id);
    void inject(const Json& fault);
    Json requests();

    // Document calls.
    std::string doc_url(const std::string& id) const { return server->url + "/docs/" + id; }
    static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }
    HttpResult call(const std::string& method, const std::string& url, const std::string& tok,
                    std::vector<std::string> headers = {}, const std::string& body = "");
    // The payload of one document as the metadata call returns it.
    Json payload(const std::string& id, const std::string& tok);
    std::string csrf(const std::string& id, const std::string& tok) { return payload(id, tok)["csrf-token"]; }

    std::unique_ptr<ServerProcess> server;
};

extern const char* LOCK_BODY;
// The token text of a LOCK answer's lockdiscovery (DAV: lockdiscovery/activelock/locktoken/href).
std::string lock_token_from_body(const std::string& xml);
// The claims of a compact JWT (not verified).
Json jwt_claims(const std::string& token);

}  // namespace tessark::devserver::test
