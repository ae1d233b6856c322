#pragma once
// HTTP plumbing over libmicrohttpd: one listening socket (plain or TLS) whose requests, of any
// method, reach an application `Handler`. Each connection has its own thread, so handlers may
// block (disk writes, injected delays). Bodies never pile up in memory: the application either
// answers at once (the body, if any, is read and thrown away) or hands back a `BodySink` that
// receives the body piece by piece, e.g. straight into a file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct MHD_Daemon;

namespace tessark::devserver {

using Json = nlohmann::ordered_json;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string path;    // percent-decoded path, without the query
    std::string target;  // the request target exactly as received
    std::string query;   // raw text after "?" (empty when none)
    std::vector<Header> headers;
    bool tls = false;
    uint16_t port = 0;         // port of the listening socket that took the request
    std::string peer;          // client address
    bool peer_loopback = false;
    void* connection = nullptr;  // the library's connection handle (form parsing needs it)
    std::string operation;       // set by the application: its name for the request (log, faults)
    std::string document;        // set by the application: the document the request is about
    std::string user;            // set by the application: the user of a valid bearer token

    std::optional<std::string> header(std::string_view name) const;  // first match, any case
    std::string header_or(std::string_view name, std::string fallback = "") const;
    bool has_body() const;
    std::optional<uint64_t> content_length() const;
    std::map<std::string, std::string> query_args() const;  // decoded; the first of a name wins
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    int fd = -1;           // when set, the body is `body` followed by this open file (closed by the server)
    uint64_t fd_size = 0;
    bool drop = false;     // close the connection without any answer

    static Response text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    static Response json(int status, const Json& body);
    static Response empty(int status);
    static Response redirect(int status, const std::string& location);
    static Response dropped();
    Response& with(std::string name, std::string value);
};

// Receives a request body piece by piece, then gives the answer.
class BodySink {
public:
    virtual ~BodySink() = default;
    // A piece of the body. An answer here ends the reception (the rest is read and discarded).
    virtual std::optional<Response> write(const char* data, size_t size) = 0;
    // The whole body has arrived.
    virtual Response finish() = 0;
    // The connection ended before the body was complete.
    virtual void abandon() {}
};

// Collects a small body in memory (JSON, XML, forms without files); beyond `limit` bytes the
// request is answered 413.
class BufferSink : public BodySink {
public:
    using Done = std::function<Response(std::string body)>;
    BufferSink(size_t limit, Done done) : limit_(limit), done_(std::move(done)) {}
    std::optional<Response> write(const char* data, size_t size) override;
    Response finish() override { return done_(std::move(body_)); }

private:
    size_t limit_;
    Done done_;
    std::string body_;
};

// The application's answer once the headers of a request are in.
struct Reply {
    Response response;
    std::unique_ptr<BodySink> sink;  // when set, the body goes here and `finish` answers

    static Reply answer(Response r) { return Reply{std::move(r), nullptr}; }
    static Reply receive(std::unique_ptr<BodySink> s) { return Reply{Response{}, std::move(s)}; }
};

class Handler {
public:
    virtual ~Handler() = default;
    virtual Reply begin(Request& request) = 0;
    // Called just before an answer goes out (response null: the connection is dropped).
    virtual void answered(const Request& request, const Response* response, uint64_t body_size) = 0;
};

// Decoding helpers shared by the handlers.
std::string percent_decode(std::string_view text, bool plus_is_space);
std::map<std::string, std::string> parse_query(std::string_view query);
bool iequals(std::string_view a, std::string_view b);

class HttpServer {
public:
    explicit HttpServer(Handler& handler) : handler_(handler) {}
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on host:port (port 0 picks a free one); TLS when both PEM texts are given.
    // Throws std::runtime_error when the socket cannot be opened.
    void start(const std::string& host, uint16_t port, const std::string& cert_pem = "",
               const std::string& key_pem = "");
    void stop();
    uint16_t port() const { return port_; }
    bool tls() const { return tls_; }

    // Largest body that is read and discarded behind an early answer; beyond it the
    // connection is closed after the answer.
    static constexpr uint64_t DISCARD_LIMIT = 64ull * 1024 * 1024;

    // Internal: used by the library callbacks.
    Handler& handler() { return handler_; }

private:
    Handler& handler_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    bool tls_ = false;
    std::string cert_pem_;
    std::string key_pem_;
};

}  // namespace tessark::devserver
