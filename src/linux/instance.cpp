// Single instance and hand-over over a per-user Unix socket (see instance.h).
#include "linux/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tessark/base/log.h"
#include "tessark/net/masking.h"

namespace tessark::linux {

namespace {

// A folder of ours: made when missing, then checked to be a real folder of this user that
// nobody else may enter.
bool _private_folder(const std::filesystem::path& dir) {
    // An existing path is accepted here and judged below; lstat does not follow links, so a link
    // named like the folder fails S_ISDIR and is refused.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info{};
    if (::lstat(dir.c_str(), &info) != 0) return false;
    // (st_mode & 077) == 0 means no group or other permission bits, as mode 0700 gives.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool _address(const std::filesystem::path& socket, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // sun_path must hold the path plus its terminating NUL, hence >= and the size + 1 copy.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

double _seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for the descriptor to become ready for `events`; false at the deadline.
bool _wait(int fd, short events, double seconds) {
    pollfd entry{fd, events, 0};
    // The wait is rounded up by one millisecond, so 0.25 s becomes 251 ms and poll does not return
    // just before the deadline.
    const int milliseconds = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000) + 1;
    for (;;) {
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

std::optional<InstancePaths> instance_paths() {
    std::filesystem::path dir;
    // With XDG_RUNTIME_DIR set, the folder is its tessark subfolder; otherwise the temporary
    // folder holds one named after the uid, such as tessark-1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        dir = std::filesystem::path(runtime) / "tessark";
    } else {
        dir = std::filesystem::temp_directory_path() / ("tessark-" + std::to_string(::getuid()));
    }
    if (!_private_folder(dir)) return std::nullopt;
    InstancePaths paths{dir, dir / "instance.lock", dir / "handover"};
    sockaddr_un address{};
    // The address is built only to check that the socket path fits into sun_path, so a path too
    // long fails here instead of later.
    if (!_address(paths.socket, address)) return std::nullopt;
    return paths;
}

// ---- InstanceLock ------------------------------------------------------------------------------

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a link at the lock path; the lock file is never removed, and only the
    // lock on it matters.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    // LOCK_NB makes a lock held by another process fail at once instead of waiting; the lock lasts
    // while fd_ is open and ends with the destructor or the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor releases the flock.
InstanceLock::~InstanceLock() { ::close(fd_); }

// ---- HandoverServer ----------------------------------------------------------------------------

HandoverServer::HandoverServer(std::filesystem::path socket, double read_timeout)
    : socket_(std::move(socket)), read_timeout_(read_timeout) {
    sockaddr_un address{};
    if (!_address(socket_, address)) throw std::system_error(ENAMETOOLONG, std::generic_category(), "hand-over socket");
    // Non-blocking, so accept4 in take answers EAGAIN instead of blocking when no connection
    // waits.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "hand-over socket");
    ::unlink(socket_.c_str());
    // Any socket file left at the path was removed just before, since bind fails on an existing
    // path; the backlog holds up to 16 pending connections.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 16) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "hand-over socket");
    }
}

// The socket file is removed too, so no file is left behind at the path.
HandoverServer::~HandoverServer() {
    ::close(fd_);
    ::unlink(socket_.c_str());
}

// Accepts every waiting connection in one call and answers "ok\n" to each text read in full;
// refused or unfinished ones are closed without an answer, which the sender counts as no answer.
std::vector<std::string> HandoverServer::take() {
    std::vector<std::string> texts;
    for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            break;  // none waiting (EAGAIN) or a failure: the loop calls again on the next one
        }
        if (auto text = _read_one(connection)) {
            static const char ok[] = "ok\n";
            if (::send(connection, ok, sizeof(ok) - 1, MSG_NOSIGNAL) < 0)
                logger().info("HandoverServer#take() -> the sender has gone");
            texts.push_back(std::move(*text));
        }
        ::close(connection);
    }
    return texts;
}

std::optional<std::string> HandoverServer::_read_one(int connection) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the connecting process's uid; connections from other users, or whose
    // credentials cannot be read, are refused.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        logger().warning("HandoverServer#take() -> refused a hand-over from uid %d", static_cast<int>(peer.uid));
        return std::nullopt;
    }
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    for (;;) {
        // read_timeout_ bounds the whole text, not each piece: with 2 s and a first piece after
        // 1.5 s, only 0.5 s remain for the rest.
        const double left = read_timeout_ - _seconds_since(start);
        if (left <= 0 || !_wait(connection, POLLIN, left)) {
            logger().warning("HandoverServer#take() -> hand-over not finished in time");
            return std::nullopt;
        }
        const ssize_t got = ::recv(connection, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::nullopt;
        }
        // recv returns 0 once the sender has shut down its writing side, which marks the end of
        // the text.
        if (got == 0) break;  // the sender finished its text
        text.append(buffer, std::size_t(got));
        // The limit is checked after each piece, so a text is refused once it grows past
        // MAX_HANDOVER even while more is still coming.
        if (text.size() > MAX_HANDOVER) {
            logger().warning("HandoverServer#take() -> hand-over longer than %d bytes refused", int(MAX_HANDOVER));
            return std::nullopt;
        }
    }
    return text;
}

// ---- the second instance -----------------------------------------------------------------------

HandoverResult send_handover(const std::filesystem::path& socket, const std::string& text, Sleeper& sleeper,
                             double connect_timeout, double answer_timeout) {
    sockaddr_un address{};
    if (!_address(socket, address)) return HandoverResult::unreachable;
    int fd = -1;
    // Connection attempts repeat every CONNECT_PAUSE until connect_timeout has been waited: with a
    // timeout of 2 and a pause of 0.5, there are five attempts at waited 0, 0.5, 1, 1.5 and 2,
    // with four sleeps between them.
    for (double waited = 0;; waited += CONNECT_PAUSE) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (waited >= connect_timeout) return HandoverResult::unreachable;
        sleeper.sleep(CONNECT_PAUSE);
    }
    // The listener takes connections only while its main loop runs; the text waits in the
    // socket meanwhile.
    std::size_t sent = 0;
    // Partial sends continue from where they stopped; a failure leaves sent short, which skips
    // waiting for an answer and ends as no_answer. The shutdown after this loop gives the server
    // the end of text it reads up to.
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto start = std::chrono::steady_clock::now();
    // Reads until the three bytes of "ok\n" have come, the peer closes, or answer_timeout runs
    // out.
    while (sent == text.size() && answer.size() < 3) {
        const double left = answer_timeout - _seconds_since(start);
        if (left <= 0 || !_wait(fd, POLLIN, left)) break;
        char buffer[8];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, std::size_t(got));
    }
    ::close(fd);
    // rfind with position 0 tests only whether the answer begins with "ok\n".
    if (answer.rfind("ok\n", 0) == 0) return HandoverResult::delivered;
    logger().warning("send_handover() -> the running Tessark did not take %s", masking::mask_request_text(text));
    return HandoverResult::no_answer;
}

}  // namespace tessark::linux
