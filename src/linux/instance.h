#pragma once
// One Tessark per user, and the hand-over of a second instance's request to the first. The
// first instance holds an exclusive lock on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR/tessark/) for its whole life and listens on a Unix socket beside it. A
// second instance finds the lock taken, connects to the socket (waiting while the first one is
// still starting), sends its text, waits for the first instance's "ok" and ends.
//
// The socket takes texts only from processes of the same user (the peer's credentials are
// checked), reads at most MAX_HANDOVER bytes and waits at most HANDOVER_READ_TIMEOUT seconds
// for a text, so no other process can stall the main loop or feed it requests.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/clock.h"

namespace tessark::linux {

inline constexpr const char* HANDOVER_PREFIX = "tk-open:";
inline constexpr std::size_t MAX_HANDOVER = 64 * 1024;
inline constexpr double HANDOVER_READ_TIMEOUT = 2.0;
// How long a second instance tries to reach the first one (it may still be starting), with
// the pause between tries, and how long it waits for the first one to take its text.
inline constexpr double CONNECT_TIMEOUT = 10.0;
inline constexpr double CONNECT_PAUSE = 0.25;
inline constexpr double HANDOVER_TIMEOUT = 30.0;

struct InstancePaths {
    std::filesystem::path dir;
    std::filesystem::path lock;
    std::filesystem::path socket;
};

// The folder "tessark" in $XDG_RUNTIME_DIR, or "tessark-<uid>" in the temporary folder without
// one; created with mode 0700. Absent when the folder cannot be made, belongs to another user,
// is open to others, or the socket's path is too long for a Unix socket address.
std::optional<InstancePaths> instance_paths();

// The lock of the first instance; null when another process holds it.
class InstanceLock {
public:
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

// The first instance's listening socket. Only the holder of the lock makes one: a socket file
// left by an instance that ended is replaced.
class HandoverServer {
public:
    // Throws std::system_error when the socket cannot be made. read_timeout: how long one
    // connection may take to send its text.
    explicit HandoverServer(std::filesystem::path socket, double read_timeout = HANDOVER_READ_TIMEOUT);
    ~HandoverServer();
    HandoverServer(const HandoverServer&) = delete;
    HandoverServer& operator=(const HandoverServer&) = delete;

    // The listening descriptor, for the main loop to watch.
    int fd() const { return fd_; }
    // Takes every connection that is waiting: reads its text, answers "ok" when the text was
    // taken, and closes it. Texts from other users, texts too long and texts not finished in
    // time are refused (logged, not answered).
    std::vector<std::string> take();

private:
    std::optional<std::string> _read_one(int connection);
    std::filesystem::path socket_;
    double read_timeout_;
    int fd_ = -1;
};

enum class HandoverResult {
    delivered,    // the first instance answered "ok"
    unreachable,  // nobody listened on the socket within the connect timeout
    no_answer,    // connected, but the text was not taken in time
};

// Sends one text to the first instance.
HandoverResult send_handover(const std::filesystem::path& socket, const std::string& text,
                             Sleeper& sleeper = system_sleeper(), double connect_timeout = CONNECT_TIMEOUT,
                             double answer_timeout = HANDOVER_TIMEOUT);

}  // namespace tessark::linux
