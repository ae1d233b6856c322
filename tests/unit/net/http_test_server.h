#pragma once
// Small loopback servers for the client tests: an HTTP/1.1 server whose answers a test writes
// byte for byte (reason phrases, charsets, broken answers), a CONNECT proxy with Basic
// authentication that tunnels to a target, and child processes (openssl s_server, Apache,
// squid) started and stopped by a test. Everything listens on 127.0.0.1 only.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessark/net/client_result.h"

namespace tessark::test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    HeaderMap headers;                                          // first value of each name
    std::vector<std::pair<std::string, std::string>> lines;  // every header line in order
    std::string body;

    int count(const std::string& name) const {
        int n = 0;
        for (const auto& [k, v] : lines)
            if (!CaseInsensitiveLess{}(k, name) && !CaseInsensitiveLess{}(name, k)) ++n;
        return n;
    }
};

inline std::string http_response(int status, const std::string& reason,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body, bool content_length = true) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    if (content_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

namespace detail {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using socket_t = SOCKET;
inline void close_socket(socket_t fd) { ::closesocket(fd); }
inline void set_nonblocking(socket_t fd) {
    u_long on = 1;
    ::ioctlsocket(fd, FIONBIO, &on);
}
inline bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }
inline int poll_sockets(pollfd* fds, unsigned long n, int timeout_ms) { return ::WSAPoll(fds, n, timeout_ms); }
constexpr int SEND_FLAGS = 0;
inline bool winsock_started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using socket_t = int;
inline void close_socket(socket_t fd) { ::close(fd); }
inline void set_nonblocking(socket_t fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
inline bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
inline int poll_sockets(pollfd* fds, unsigned long n, int timeout_ms) { return ::poll(fds, static_cast<nfds_t>(n), timeout_ms); }
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

inline socket_t listen_loopback(int& port) {
    socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 64);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits for readability; false on time-out or stop.
inline bool wait_readable(socket_t fd, const std::atomic<bool>& stop, int total_ms = 30000) {
    for (int waited = 0; waited < total_ms && !stop; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        int r = poll_sockets(&p, 1, 50);
        if (r > 0) return true;
        if (r < 0) return false;
    }
    return false;
}

// Sends everything. On a non-blocking socket it waits for room in steps, so that `stop` ends a
// send to a client that stopped reading (a closed socket does not always reset the connection
// under Wine, which would leave a blocking send waiting for ever).
inline bool send_all(socket_t fd, const std::string& data, const std::atomic<bool>* stop = nullptr) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        auto n = ::send(fd, data.data() + sent, static_cast<int>(data.size() - sent), SEND_FLAGS);
        if (n < 0 && would_block()) {
            if (stop && *stop) return false;
            pollfd p{fd, POLLOUT, 0};
            poll_sockets(&p, 1, 50);
            continue;
        }
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one request (head and body by Content-Length or chunked) from fd, with `pending`
// holding bytes already read. False when the peer closed or the server stops.
inline bool read_request(socket_t fd, std::string& pending, ReceivedRequest& out, const std::atomic<bool>& stop) {
    auto fill = [&]() {
        if (!wait_readable(fd, stop)) return false;
        char buf[65536];
        auto n = ::recv(fd, buf, static_cast<int>(sizeof buf), 0);
        if (n < 0 && would_block()) return true;
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return false;
    std::string head = pending.substr(0, head_end);
    pending.erase(0, head_end + 4);
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    out = ReceivedRequest{};
    first >> out.method >> out.target;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out.lines.emplace_back(name, value);
        out.headers.emplace(name, value);
    }
    if (auto te = out.headers.find("Transfer-Encoding"); te != out.headers.end() && te->second == "chunked") {
        for (;;) {
            std::size_t eol;
            while ((eol = pending.find("\r\n")) == std::string::npos)
                if (!fill()) return false;
            std::size_t size = std::stoul(pending.substr(0, eol), nullptr, 16);
            pending.erase(0, eol + 2);
            while (pending.size() < size + 2)
                if (!fill()) return false;
            out.body += pending.substr(0, size);
            pending.erase(0, size + 2);
            if (size == 0) break;
        }
    } else if (auto cl = out.headers.find("Content-Length"); cl != out.headers.end()) {
        std::size_t size = std::stoul(cl->second);
        while (pending.size() < size)
            if (!fill()) return false;
        out.body = pending.substr(0, size);
        pending.erase(0, size);
    }
    return true;
}

}  // namespace detail

// An HTTP/1.1 server on 127.0.0.1 whose handler writes each raw answer. An empty answer closes
// the connection without a response.
class LoopbackServer {
public:
    using Handler = std::function<std::string(const ReceivedRequest&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = detail::listen_loopback(port_);
        acceptor_ = std::thread([this] { _accept(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : workers_) t.join();
        detail::close_socket(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_; }

private:
    void _accept() {
        while (!stop_) {
            if (!detail::wait_readable(fd_, stop_, 100)) continue;
            detail::socket_t client = ::accept(fd_, nullptr, nullptr);
            if (client == static_cast<detail::socket_t>(-1)) continue;
            ++connections_;
            workers_.emplace_back([this, client] { _serve(client); });
        }
    }
    void _serve(detail::socket_t client) {
        std::string pending;
        ReceivedRequest request;
        detail::set_nonblocking(client);
        while (!stop_ && detail::read_request(client, pending, request, stop_)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            std::string answer = handler_(request);
            if (answer.empty() || !detail::send_all(client, answer, &stop_)) break;
            if (answer.find("Connection: close") != std::string::npos) break;
        }
        detail::close_socket(client);
    }

    Handler handler_;
    detail::socket_t fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// A port on 127.0.0.1 with nothing listening (bound once, then released).
inline int unused_port() {
    int port = 0;
    auto fd = detail::listen_loopback(port);
    detail::close_socket(fd);
    return port;
}

// A CONNECT proxy: answers 407 with `challenges` unless "Proxy-Authorization" equals `expected`
// (empty `expected`: no authentication), then tunnels the bytes to the requested target.
class TunnelProxy {
public:
    TunnelProxy(std::string expected, std::vector<std::string> challenges)
        : expected_(std::move(expected)), challenges_(std::move(challenges)) {
        fd_ = detail::listen_loopback(port_);
        acceptor_ = std::thread([this] { _accept(); });
    }
    ~TunnelProxy() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : workers_) t.join();
        detail::close_socket(fd_);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<ReceivedRequest> connects() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connects_;
    }

private:
    void _accept() {
        while (!stop_) {
            if (!detail::wait_readable(fd_, stop_, 100)) continue;
            detail::socket_t client = ::accept(fd_, nullptr, nullptr);
            if (client != static_cast<detail::socket_t>(-1)) workers_.emplace_back([this, client] { _serve(client); });
        }
    }
    void _serve(detail::socket_t client) {
        std::string pending;
        ReceivedRequest request;
        while (!stop_ && detail::read_request(client, pending, request, stop_)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connects_.push_back(request);
            }
            auto auth = request.headers.find("Proxy-Authorization");
            bool ok = expected_.empty() || (auth != request.headers.end() && auth->second == expected_);
            if (!ok) {
                std::vector<std::pair<std::string, std::string>> headers;
                for (const auto& c : challenges_) headers.emplace_back("Proxy-Authenticate", c);
                if (!detail::send_all(client, http_response(407, "Proxy Authentication Required", headers, ""))) break;
                continue;
            }
            auto colon = request.target.rfind(':');
            int port = std::stoi(request.target.substr(colon + 1));
            detail::socket_t upstream = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // every target is local in tests
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                detail::send_all(client, http_response(502, "Bad Gateway", {}, ""));
                detail::close_socket(upstream);
                break;
            }
            detail::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            if (!pending.empty()) detail::send_all(upstream, pending);
            _pipe(client, upstream);
            detail::close_socket(upstream);
            break;
        }
        detail::close_socket(client);
    }
    // Relays both ways until one side closes or the proxy stops; non-blocking for the same
    // reason as the server's sends.
    void _pipe(detail::socket_t a, detail::socket_t b) {
        char buf[65536];
        detail::set_nonblocking(a);
        detail::set_nonblocking(b);
        while (!stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            int r = detail::poll_sockets(p, 2, 100);
            if (r < 0) return;
            if (r == 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto n = ::recv(p[i].fd, buf, static_cast<int>(sizeof buf), 0);
                if (n < 0 && detail::would_block()) continue;
                if (n <= 0) return;
                if (!detail::send_all(p[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)), &stop_)) return;
            }
        }
    }

    std::string expected_;
    std::vector<std::string> challenges_;
    detail::socket_t fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> connects_;
};

#ifndef _WIN32
// A child process started with /bin/sh -c (its own process group), stopped on destruction.
class ShellProcess {
public:
    explicit ShellProcess(const std::string& command) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ShellProcess() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

#endif

// True once something accepts connections on 127.0.0.1:port (waits up to `seconds`).
inline bool wait_for_port(int port, double seconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        detail::socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        detail::close_socket(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh folder below the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        auto base = std::filesystem::temp_directory_path();
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int i = 0;; ++i) {
            path_ = base / ("tk-net-" + std::to_string(stamp) + "-" + std::to_string(counter++) + "-" + std::to_string(i));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

#ifndef _WIN32
// A test certificate authority with server certificates made by the openssl command: "ca.pem",
// "server.pem"/"server.key" for the name localhost, and "weak.pem"/"weak.key" with a 1024-bit key.
class TestPki {
public:
    explicit TestPki(const std::filesystem::path& dir) : dir_(dir) {
        std::string d = dir.string();
        std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tessark Test CA' && "
            "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost' && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf && "
            "openssl req -newkey rsa:1024 -nodes -keyout weak.key -out weak.csr -subj '/CN=localhost' && "
            "openssl x509 -req -in weak.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out weak.pem -days 2 -extfile ext.cnf";
        ok_ = run("(" + script + ") >/dev/null 2>&1") == 0;
    }
    bool ok() const { return ok_; }
    std::filesystem::path ca() const { return dir_ / "ca.pem"; }
    std::filesystem::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
    std::filesystem::path key(const std::string& name) const { return dir_ / (name + ".key"); }

private:
    std::filesystem::path dir_;
    bool ok_ = false;
};

// "openssl s_server -www" on 127.0.0.1 with a certificate of the TestPki; answers every request
// with "HTTP/1.0 200 ok" and a status page.
class TlsServer {
public:
    TlsServer(const TestPki& pki, const std::string& name, const std::string& cipher = "DEFAULT@SECLEVEL=0")
        : port_(unused_port()),
          process_("exec openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port_) + " -cert '" +
                   pki.cert(name).string() + "' -key '" + pki.key(name).string() + "' -cipher '" + cipher +
                   "' >/dev/null 2>&1") {
        ready_ = wait_for_port(port_);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string url(const std::string& host = "localhost") const {
        return "https://" + host + ":" + std::to_string(port_) + "/";
    }

private:
    int port_;
    ShellProcess process_;
    bool ready_ = false;
};

#endif

}  // namespace tessark::test
