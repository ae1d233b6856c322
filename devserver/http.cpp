/*
 * Connects libmicrohttpd's callbacks to the server's handler and supplies the request and response
 * types they pass. For each request, _on_uri creates an Exchange. _on_access is called repeatedly
 * by the library: on its first call it builds the Request and asks handler().begin for a Reply,
 * then it streams body pieces into the reply's sink or discards them, and it queues one answer
 * through _queue. _queue reports each answer or drop to handler().answered and turns the Response
 * into a buffer, a file, or a text-then-file body. _on_completed frees the Exchange and abandons
 * any sink whose body never finished.
 */
#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <microhttpd.h>

#include "log.h"

namespace tessark::devserver {

// ---------------------------------------------------------------------------------------------
// Request and response helpers

bool iequals(std::string_view a, std::string_view b) {
    // Byte-by-byte comparison that ignores case, used for header names.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// When a request repeats a header, the first one of that name wins.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

std::string Request::header_or(std::string_view name, std::string fallback) const {
    auto v = header(name);
    return v ? *v : std::move(fallback);
}

std::optional<uint64_t> Request::content_length() const {
    auto v = header("Content-Length");
    // Nineteen digits always fit in 64 bits, so the loop cannot overflow. A sign, spaces or an
    // empty value give no length.
    if (!v || v->empty() || v->size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

bool Request::has_body() const {
    // Any Transfer-Encoding counts as a body; otherwise there is one only when Content-Length is
    // above 0.
    if (header("Transfer-Encoding")) return true;
    auto n = content_length();
    return n && *n > 0;
}

std::map<std::string, std::string> Request::query_args() const { return parse_query(query); }

// '%' followed by two hex digits becomes that byte; a stray or short escape is kept as typed. For
// example, "a%2Fb" gives "a/b", but "100%" stays "100%".
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Empty pairs between '&'s are skipped, and a name without '=' gets "". For a repeated name,
// emplace keeps the first value, so "a=1&a=2&b" gives a = "1" and b = "".
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> args;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string name = percent_decode(pair.substr(0, eq), true);
        std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
        args.emplace(std::move(name), std::move(value));
    }
    return args;
}

// Content-Type is always set; callers that omit it get the header's default.
Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.push_back({"Content-Type", std::move(content_type)});
    return r;
}

// The compact JSON is followed by a newline.
Response Response::json(int status, const Json& body) {
    return text(status, body.dump() + "\n", "application/json");
}

Response Response::empty(int status) {
    Response r;
    r.status = status;
    return r;
}

Response Response::redirect(int status, const std::string& location) {
    Response r = text(status, "Redirecting to " + location + "\n");
    r.headers.push_back({"Location", location});
    return r;
}

// A dropped answer has no status or body; _queue closes the connection instead of sending it.
Response Response::dropped() {
    Response r;
    r.drop = true;
    return r;
}

// Appends rather than replaces, so giving the same name twice sends both headers.
Response& Response::with(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

// The size is tested before appending, so a refused piece adds nothing and the body never grows
// past limit_.
std::optional<Response> BufferSink::write(const char* data, size_t size) {
    if (body_.size() + size > limit_)
        return Response::text(413, "The request body is larger than " + std::to_string(limit_) + " bytes.\n");
    body_.append(data, size);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The library callbacks

namespace {

// Per-request state, created by _on_uri and freed by _on_completed. started marks that the handler
// has been asked and queued that an answer is out; pending holds an answer until the body has been
// read. The destructor closes the descriptor of a pending file answer that was never queued.
struct Exchange {
    ~Exchange() {
        if (pending && pending->fd >= 0) ::close(pending->fd);
    }
    Request request;
    bool started = false;
    bool queued = false;
    std::unique_ptr<BodySink> sink;
    std::optional<Response> pending;  // answer to give once the body has been discarded
    uint64_t body_size = 0;
    uint64_t discarded = 0;
};

// Any 127.x.x.x IPv4 address counts as loopback, as do ::1 and IPv4-mapped 127.x addresses.
bool _is_loopback(const sockaddr* addr) {
    if (!addr) return false;
    if (addr->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Other address families give an empty text.
std::string _address_text(const sockaddr* addr) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (!addr) return "";
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
    return buf;
}

// Null names or values are stored as empty texts, and returning MHD_YES keeps the library
// iterating.
MHD_Result _collect_header(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<std::vector<Header>*>(cls);
    headers->push_back({key ? key : "", value ? value : ""});
    return MHD_YES;
}

// The library passes this return value as the request's first con_cls. The Exchange therefore
// already holds the raw target, query string included, when _on_access runs.
void* _on_uri(void*, const char* uri, struct MHD_Connection*) {
    auto* ex = new Exchange;
    ex->request.target = uri ? uri : "";
    return ex;
}

// A body made of a text followed by a file (the external-editor file): read piece by piece.
struct PrefixedFile {
    std::string prefix;
    int fd;
};

// Positions below the prefix length are served from the text and the rest from the file at pos
// minus that length: with a 10-byte prefix, pos 12 reads file offset 2. A read that reaches the
// end of the prefix returns only its remainder, and the next call continues in the file.
ssize_t _read_prefixed(void* cls, uint64_t pos, char* buf, size_t max) {
    auto* p = static_cast<PrefixedFile*>(cls);
    if (pos < p->prefix.size()) {
        size_t n = std::min<uint64_t>(max, p->prefix.size() - pos);
        std::memcpy(buf, p->prefix.data() + pos, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t n = ::pread(p->fd, buf, max, static_cast<off_t>(pos - p->prefix.size()));
    if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
    if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
    return n;
}

// Owns both the descriptor and the struct; the library calls this when it is done with the
// response.
void _free_prefixed(void* cls) {
    auto* p = static_cast<PrefixedFile*>(cls);
    ::close(p->fd);
    delete p;
}

// queued is set first, so any later call for this request only swallows data. A dropped answer is
// reported without a response and returns MHD_NO, which makes the library close the connection.
MHD_Result _queue(HttpServer& server, MHD_Connection* connection, Exchange& ex, Response response) {
    ex.queued = true;
    if (response.drop) {
        if (response.fd >= 0) ::close(response.fd);
        server.handler().answered(ex.request, nullptr, ex.body_size);
        return MHD_NO;
    }
    server.handler().answered(ex.request, &response, ex.body_size);
    MHD_Response* r = nullptr;
    // Text followed by a file goes through the callback reader, a file alone is handed to the
    // library, and otherwise the body is copied. If creation fails, the descriptor is closed here.
    if (response.fd >= 0 && !response.body.empty()) {
        auto* p = new PrefixedFile{response.body, response.fd};
        r = MHD_create_response_from_callback(response.body.size() + response.fd_size, 64 * 1024, &_read_prefixed, p,
                                              &_free_prefixed);
        if (!r) _free_prefixed(p);
    } else if (response.fd >= 0) {
        r = MHD_create_response_from_fd64(response.fd_size, response.fd);
        if (!r) ::close(response.fd);
    } else {
        r = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!r) return MHD_NO;
    for (const auto& h : response.headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
    // Releases this reference; the queued response stays with the connection.
    MHD_destroy_response(r);
    return result;
}

MHD_Result _on_access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** con_cls) {
    auto& server = *static_cast<HttpServer*>(cls);
    auto* ex = static_cast<Exchange*>(*con_cls);
    // *con_cls normally holds the Exchange from _on_uri; one is created here in case it does not.
    if (!ex) {
        ex = new Exchange;
        *con_cls = ex;
    }
    if (ex->queued) {  // an early answer is out; swallow whatever the library still hands over
        *upload_data_size = 0;
        return MHD_YES;
    }
    try {
        if (!ex->started) {
            ex->started = true;
            Request& req = ex->request;
            req.method = method ? method : "";
            req.path = url ? url : "";
            if (req.target.empty()) req.target = req.path;
            size_t q = req.target.find('?');
            if (q != std::string::npos) req.query = req.target.substr(q + 1);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, _collect_header, &req.headers);
            req.tls = server.tls();
            req.port = server.port();
            req.connection = connection;
            if (auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                req.peer = _address_text(info->client_addr);
                req.peer_loopback = _is_loopback(info->client_addr);
            }
            // A reply with a sink wants the body; otherwise the answer is already decided.
            Reply reply = server.handler().begin(req);
            if (reply.sink) {
                ex->sink = std::move(reply.sink);
                return MHD_YES;
            }
            // The answer goes out at once when dropping, when there is no body, or when the client
            // sent Expect and is waiting before it sends. Otherwise the answer waits in pending
            // while the body is read and thrown away.
            bool expects_continue = req.header("Expect").has_value();
            if (reply.response.drop || !req.has_body() || expects_continue)
                return _queue(server, connection, *ex, std::move(reply.response));
            ex->pending = std::move(reply.response);
            return MHD_YES;
        }
        // Zeroing the size tells the library the piece was consumed; body_size counts every byte
        // for the answered report.
        if (*upload_data_size > 0) {
            size_t n = *upload_data_size;
            *upload_data_size = 0;
            ex->body_size += n;
            if (ex->sink) {
                // A sink may stop the upload early. A drop cuts the connection in mid-body; any
                // other answer waits in pending while the rest of the body is discarded.
                if (auto stop = ex->sink->write(upload_data, n)) {
                    ex->sink.reset();
                    if (stop->drop) return _queue(server, connection, *ex, std::move(*stop));  // cut in mid-body
                    ex->pending = std::move(*stop);
                }
                return MHD_YES;
            }
            ex->discarded += n;
            // Discarding is bounded: past DISCARD_LIMIT bytes, the pending answer goes out without
            // waiting for the end of the body.
            if (ex->discarded > HttpServer::DISCARD_LIMIT && ex->pending)
                return _queue(server, connection, *ex, std::move(*ex->pending));
            return MHD_YES;
        }
        // A call with no data after the body has started means the body is complete.
        if (ex->sink) {
            Response r = ex->sink->finish();
            ex->sink.reset();
            return _queue(server, connection, *ex, std::move(r));
        }
        if (ex->pending) return _queue(server, connection, *ex, std::move(*ex->pending));
        return _queue(server, connection, *ex, Response::text(500, "No answer was prepared.\n"));
    } catch (const std::exception& e) {
        log_error("{} {}: unexpected failure: {}", ex->request.method, ex->request.path, e.what());
        ex->sink.reset();
        return _queue(server, connection, *ex, Response::text(500, "Internal server error.\n"));
    }
}

// A sink that is still present means the body never reached finish, so abandon lets it clean up.
// Any exception is swallowed so that none crosses back into the library.
void _on_completed(void*, MHD_Connection*, void** con_cls, enum MHD_RequestTerminationCode) {
    auto* ex = static_cast<Exchange*>(*con_cls);
    if (!ex) return;
    if (ex->sink) {
        try {
            ex->sink->abandon();
        } catch (...) {
        }
    }
    delete ex;
    *con_cls = nullptr;
}

// Messages longer than the buffer are cut to 511 characters, and trailing line ends are removed so
// each message stays on one log line.
void _on_library_error(void*, const char* fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    std::string text(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    log_info("http: {}", text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HttpServer

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(const std::string& host, uint16_t port, const std::string& cert_pem,
                       const std::string& key_pem) {
    sockaddr_storage storage{};
    // Only "localhost" is mapped; any other host must already be an IPv4 or IPv6 literal, or start
    // throws.
    std::string addr_text = host == "localhost" ? "127.0.0.1" : host;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                     MHD_USE_ERROR_LOG;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, addr_text.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, addr_text.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("not an IP address to listen on: " + host);
    }
    // TLS needs both a certificate and a key. The PEM texts are copied into members, so the
    // pointers handed to the library outlive this call.
    tls_ = !cert_pem.empty() && !key_pem.empty();
    if (tls_) {
        flags |= MHD_USE_TLS;
        cert_pem_ = cert_pem;
        key_pem_ = key_pem;
    }
    // A generous per-connection buffer lets large uploads arrive in big pieces.
    const size_t memory_limit = 512 * 1024;
    if (tls_) {
        // One thread per connection, a 600-second connection timeout and at most 512 connections.
        daemon_ = MHD_start_daemon(
            flags, port, nullptr, nullptr, &_on_access, this, MHD_OPTION_EXTERNAL_LOGGER, &_on_library_error, nullptr,
            MHD_OPTION_SOCK_ADDR, &storage,
            MHD_OPTION_URI_LOG_CALLBACK, &_on_uri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &_on_completed, nullptr,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory_limit, MHD_OPTION_CONNECTION_TIMEOUT, 600u,
            MHD_OPTION_CONNECTION_LIMIT, 512u,
            MHD_OPTION_HTTPS_MEM_KEY, key_pem_.c_str(), MHD_OPTION_HTTPS_MEM_CERT, cert_pem_.c_str(),
            MHD_OPTION_END);
    } else {
        daemon_ = MHD_start_daemon(
            flags, port, nullptr, nullptr, &_on_access, this, MHD_OPTION_EXTERNAL_LOGGER, &_on_library_error, nullptr,
            MHD_OPTION_SOCK_ADDR, &storage,
            MHD_OPTION_URI_LOG_CALLBACK, &_on_uri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &_on_completed, nullptr,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory_limit, MHD_OPTION_CONNECTION_TIMEOUT, 600u,
            MHD_OPTION_CONNECTION_LIMIT, 512u,
            MHD_OPTION_END);
    }
    if (!daemon_)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                 (tls_ ? " (TLS)" : ""));
    // With port 0 the system chooses the port; it is read back so that port() reports the real
    // one.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
}

// Does nothing once stopped, so the destructor can call it after an explicit stop.
void HttpServer::stop() {
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

}  // namespace tessark::devserver
