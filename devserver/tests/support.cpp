/*
 * Runs the development server as a child process for tests and talks to it. ServerProcess forks
 * the binary with a temporary data folder, waits for the ready file the server writes, and reads
 * its addresses, ports and admin key from it. DevServerTest starts one server per test and, on
 * tear-down, fails the test if that process has died. Requests go through http, which uses one
 * libcurl handle per call, or through raw_exchange, a plain socket for bytes curl would not send
 * as written. Other helpers build multipart bodies, pull the lock token out of a WebDAV LOCK
 * answer and decode a JWT's claims without checking its signature.
 */
#include "support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "crypto.h"

namespace tessark::devserver::test {

namespace fs = std::filesystem;

// A request for an exclusive write lock in the DAV: namespace, sent as the LOCK body by tests.
const char* LOCK_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:lockinfo xmlns:D=\"DAV:\">\n"
    "  <D:lockscope><D:exclusive/></D:lockscope>\n"
    "  <D:locktype><D:write/></D:locktype>\n"
    "  <D:owner>\n"
    "  <D:href>Tessark</D:href>\n"
    "  </D:owner>\n"
    "</D:lockinfo>";

// Header names are compared without regard to case. The first match wins, so a repeated header
// yields its first value.
std::optional<std::string> HttpResult::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

namespace {

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA. Returning
// size * n tells curl every byte was taken, and any other count would abort the transfer.
size_t _on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// libcurl calls this once per header line, including the status line and the closing blank line,
// and only lines with a colon are kept. For example, "Content-Type:  text/html\r\n" is stored as
// name "Content-Type" and value "text/html".
size_t _on_header(char* data, size_t size, size_t n, void* user) {
    auto* result = static_cast<HttpResult*>(user);
    std::string line(data, size * n);
    // A 100 Continue, or a redirect that is followed, starts a second header block. Clearing at
    // each status line keeps only the final response's headers.
    if (line.rfind("HTTP/", 0) == 0) result->headers.clear();  // a new response (after 100 Continue)
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        result->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
}

// curl_global_init has to run before the first easy handle. The function-local static in http
// creates this object on the first call only.
struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_ALL); }
};

}  // namespace

HttpResult http(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                const std::string& body, const HttpOptions& options) {
    static CurlInit init;
    HttpResult result;
    CURL* curl = curl_easy_init();
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &_on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &_on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    // "*" turns proxies off for every host, so proxy variables in the environment cannot divert
    // loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    FILE* upload = nullptr;
    if (method == "HEAD") {
        // HEAD uses NOBODY so curl does not wait for a body that never comes.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (options.upload_file) {
        upload = std::fopen(options.upload_file->c_str(), "rb");
        // UPLOAD streams the file from disk and on its own would mean PUT. The CUSTOMREQUEST below
        // sets the real method, and the file size gives the announced length.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READDATA, upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(*options.upload_file)));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        if (method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        // POST, PUT and PATCH always send a body, even an empty one, so a length is announced. The
        // explicit size sends binary bodies whole, NUL bytes included, instead of stopping at the
        // first NUL.
        if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }
    CURLcode code = curl_easy_perform(curl);
    result.curl_code = code;
    // The error buffer's detailed text is preferred, and curl_easy_strerror's generic text is used
    // when the buffer is empty.
    result.error = code == CURLE_OK ? "" : (error[0] ? error : curl_easy_strerror(code));
    // The status stays 0 when no response arrived, which tests read as "no answer".
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    if (code != CURLE_OK && result.status == 0) result.headers.clear();
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // The upload file is closed only after cleanup, since curl reads from it until the transfer
    // ends.
    if (upload) std::fclose(upload);
    return result;
}

std::string raw_exchange(uint16_t port, const std::string& bytes, int timeout_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a socket the server has closed fail with an error instead
        // of raising SIGPIPE in the test process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Near the deadline the remaining time can round to 0 or below. A negative poll timeout
        // would wait forever, so at least 1 ms is used.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

void Multipart::field(const std::string& name, const std::string& value) {
    // Each part starts with "--" followed by the boundary. Names and values are inserted as given,
    // without escaping.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

void Multipart::file(const std::string& name, const std::string& filename, const std::string& content_type,
                     const std::string& data) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
            "\"\r\nContent-Type: " + content_type + "\r\n\r\n" + data + "\r\n";
}

// Appends the closing "--boundary--" line to a copy of the body, so it comes after every part and
// leaves the parts unchanged.
std::string Multipart::finish() { return body + "--" + boundary + "--\r\n"; }

// ---------------------------------------------------------------------------------------------
// The server process

ServerProcess::ServerProcess(std::vector<std::string> extra_args) {
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array. dir_
    // holds the data folder, the ready file and the stdout capture, so the destructor removes them
    // all together.
    char tmpl[] = "/tmp/tessark-devserver-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    data_dir = dir_ / "data";
    start(std::move(extra_args));
}

ServerProcess::~ServerProcess() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void ServerProcess::start(std::vector<std::string> extra_args) {
    fs::path ready_file = dir_ / "ready.env";
    fs::path out_file = dir_ / "stdout.txt";
    // A stale ready file from an earlier start would be taken as the new server's, so it is
    // removed first. Port 0 lets the server pick free ports, which are then read back from the
    // ready file.
    fs::remove(ready_file);
    std::vector<std::string> args = {TK_DEVSERVER_EXE, "--data", data_dir.string(), "--port", "0", "--tls-port", "0",
                                     "--tls-dir", TK_DEVSERVER_TEST_TLS_DIR, "--ready-file", ready_file.string(),
                                     "--quiet", "--max-lifetime", "600"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid = ::fork();
    if (pid == 0) {
        std::FILE* out = std::freopen(out_file.c_str(), "w", stdout);
        (void)out;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // _Exit ends the child with 127 when execv fails, without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        std::_Exit(127);
    }
    // Polls every 20 ms for up to 60 s. A child that exits first is reaped and reported, and pid
    // is set to -1 so stop will not signal a reaped process.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ready_file)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("the development server exited during start");
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the development server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(ready_file);
    std::string line;
    ready.clear();
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Lines split at the first '=', so "A=b=c" gives key "A" and value "b=c". Lines without
        // '=' are skipped.
        if (eq != std::string::npos) ready[line.substr(0, eq)] = line.substr(eq + 1);
    }
    url = ready["TESSARK_DEVSERVER_URL"];
    tls_url = ready["TESSARK_DEVSERVER_TLS_URL"];
    admin = ready["TESSARK_DEVSERVER_ADMIN"];
    admin_key = ready["TESSARK_DEVSERVER_ADMIN_KEY"];
    ca_file = ready["TESSARK_DEVSERVER_CA"];
    port = static_cast<uint16_t>(std::stoi(ready["TESSARK_DEVSERVER_PORT"]));
    user = ready["TESSARK_DEVSERVER_USER"];
    // Only what the server printed before it became ready ends up in stdout_text.
    std::ifstream out(out_file);
    std::stringstream ss;
    ss << out.rdbuf();
    stdout_text = ss.str();
}

// Sends SIGTERM and allows up to 500 × 20 ms = 10 s for exit, then sends SIGKILL and waits for the
// child. Setting pid to -1 makes later calls, including the destructor's, do nothing.
void ServerProcess::stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// ---------------------------------------------------------------------------------------------
// Fixture helpers

void DevServerTest::SetUp() { server = std::make_unique<ServerProcess>(); }

void DevServerTest::TearDown() {
    if (server && server->pid > 0) {
        // The server must still be alive after every test: no input may crash it.
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child still runs, and returns its pid, reaping
        // it, if it has ended.
        EXPECT_EQ(::waitpid(server->pid, &status, WNOHANG), 0) << "the development server died during the test";
    }
    server.reset();
}

// The admin key goes in a header on every admin call. A null body sends neither a Content-Type nor
// any body text.
HttpResult DevServerTest::admin(const std::string& method, const std::string& path, const Json& body) {
    std::vector<std::string> headers = {"X-Tessark-Admin-Key: " + server->admin_key};
    std::string text;
    if (!body.is_null()) {
        headers.push_back("Content-Type: application/json");
        text = body.dump();
    }
    return http(method, server->admin + "/" + path, headers, text);
}

std::string DevServerTest::token(const std::string& action, const Json& documents, const std::string& user,
                                 const Json& extra) {
    // The extra fields come first, so action and documents overwrite any same-named keys in them.
    // user is set only when non-empty.
    Json body = extra;
    body["action"] = action;
    body["documents"] = documents;
    if (!user.empty()) body["user"] = user;
    auto r = admin("POST", "token", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["token"].get<std::string>();
}

Json DevServerTest::doc_state(const std::string& id) {
    auto r = admin("GET", "documents/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
}

std::string DevServerTest::content(const std::string& id) {
    auto r = admin("GET", "documents/" + id + "/content");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
}

void DevServerTest::inject(const Json& fault) {
    auto r = admin("POST", "faults", fault);
    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failed injection.
    ASSERT_EQ(r.status, 201) << r.body;
}

Json DevServerTest::requests() {
    auto r = admin("GET", "requests");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["requests"];
}

HttpResult DevServerTest::call(const std::string& method, const std::string& url, const std::string& tok,
                               std::vector<std::string> headers, const std::string& body) {
    // headers is taken by value so the Authorization line can be appended. An empty tok sends no
    // Authorization header.
    if (!tok.empty()) headers.push_back(bearer(tok));
    return http(method, url, headers, body);
}

Json DevServerTest::payload(const std::string& id, const std::string& tok) {
    auto r = call("POST", server->url + "/tessark/metadata", tok,
                  {"Content-Type: application/json", "Accept: application/json"}, Json::array({id}).dump());
    EXPECT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    // Returns the entry for the one id that was asked for, or an empty object when the answer is
    // not a non-empty array.
    return j.is_array() && !j.empty() ? j[0] : Json::object();
}

std::string lock_token_from_body(const std::string& xml) {
    // XML_PARSE_NONET stops libxml2 from fetching anything over the network while parsing.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "lock.xml", nullptr, XML_PARSE_NONET);
    if (!doc) return "";
    std::string found;
    std::vector<std::string> path = {"lockdiscovery", "activelock", "locktoken", "href"};
    xmlNode* node = xmlDocGetRootElement(doc);
    // From the root, each step takes the first child element in the DAV: namespace with the step's
    // name. Any missing step leaves node null and the result empty. The root's own name is not
    // checked.
    for (const auto& step : path) {
        xmlNode* next = nullptr;
        for (xmlNode* c = node ? node->children : nullptr; c && !next; c = c->next)
            if (c->type == XML_ELEMENT_NODE && c->ns && std::string(reinterpret_cast<const char*>(c->ns->href)) == "DAV:" &&
                std::string(reinterpret_cast<const char*>(c->name)) == step)
                next = c;
        node = next;
    }
    if (node) {
        xmlChar* text = xmlNodeGetContent(node);
        found = reinterpret_cast<const char*>(text);
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    return found;
}

// The claims are the second dot-separated part, base64url-decoded and parsed with exceptions off.
// A failed decode gives a null Json, and invalid JSON gives a discarded value. The signature is
// never checked.
Json jwt_claims(const std::string& token) {
    size_t a = token.find('.');
    size_t b = token.find('.', a + 1);
    auto raw = base64url_decode(token.substr(a + 1, b - a - 1));
    return raw ? Json::parse(*raw, nullptr, false) : Json();
}

}  // namespace tessark::devserver::test
