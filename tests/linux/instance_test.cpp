// The single instance and the hand-over socket, for real in this process: the lock, a text
// handed over and answered, and what the socket refuses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "linux/instance.h"
#include "support/test_doubles.h"

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;

struct Instance : ::testing::Test {
    Instance() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        paths = instance_paths();
    }
    ~Instance() override {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime);
    }
    // Connects and sends raw bytes, optionally without finishing the text.
    int raw_client(const std::string& bytes, bool finish) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, paths->socket.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        if (finish) ::shutdown(fd, SHUT_WR);
        return fd;
    }
    fs::path runtime = fs::temp_directory_path() / ("tk-linux-run-" + tessark::test::random_id(8));
    std::optional<InstancePaths> paths;
};

TEST_F(Instance, OnlyOneHoldsTheLockAndItIsFreeAgainAfterwards) {
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->dir, runtime / "tessark");
    EXPECT_EQ(fs::status(paths->dir).permissions() & fs::perms::all, fs::perms::owner_all);
    auto first = InstanceLock::acquire(paths->lock);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(paths->lock));
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(paths->lock));
}

TEST_F(Instance, AFolderOpenToOthersIsNotUsed) {
    fs::permissions(runtime / "tessark", fs::perms::owner_all | fs::perms::others_all);
    EXPECT_FALSE(instance_paths());
    fs::permissions(runtime / "tessark", fs::perms::owner_all);
    EXPECT_TRUE(instance_paths());
}

TEST_F(Instance, ATextIsHandedOverAndAnswered) {
    HandoverServer server(paths->socket);
    // The second instance connects while the first one has not yet looked at its socket (it
    // is still starting): the text waits there until it does.
    auto sent = std::async(std::launch::async, [&] {
        tessark::test::NoSleeper sleeper;
        return send_handover(paths->socket, "tk-open:/home/u/Bericht.doz", sleeper, 5.0, 10.0);
    });
    std::vector<std::string> texts;
    for (int i = 0; i < 500 && texts.empty(); ++i) {
        texts = server.take();
        if (texts.empty()) ::usleep(10000);
    }
    EXPECT_EQ(texts, std::vector<std::string>{"tk-open:/home/u/Bericht.doz"});
    EXPECT_EQ(sent.get(), HandoverResult::delivered);
}

TEST_F(Instance, NobodyListeningIsToldAfterTheConnectTimeWithoutSleepingForReal) {
    tessark::test::NoSleeper sleeper;
    EXPECT_EQ(send_handover(paths->socket, "tk-open:x", sleeper, 2.0, 1.0), HandoverResult::unreachable);
    EXPECT_EQ(sleeper.pauses, std::vector<double>(8, CONNECT_PAUSE));
}

TEST_F(Instance, TooLongUnfinishedAndForeignTextsAreRefused) {
    HandoverServer server(paths->socket, 0.2);
    // Too long: refused and not answered.
    const int long_one = raw_client("tk-open:" + std::string(MAX_HANDOVER, 'a'), true);
    // Never finished: refused after the read time.
    const int slow_one = raw_client("tk-open:/a", false);
    // A fine one after them still gets through.
    const int fine = raw_client("tk-open:/b", true);
    EXPECT_EQ(server.take(), std::vector<std::string>{"tk-open:/b"});
    char answer[8] = {};
    EXPECT_EQ(::recv(fine, answer, sizeof(answer), 0), 3);
    EXPECT_STREQ(answer, "ok\n");
    EXPECT_EQ(::recv(long_one, answer, sizeof(answer), 0), 0);  // closed without "ok"
    EXPECT_EQ(::recv(slow_one, answer, sizeof(answer), 0), 0);
    for (int fd : {long_one, slow_one, fine}) ::close(fd);

    // Another user's process (only root can play one here).
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, paths->socket.c_str());
        // The folder is closed to other users: not even a connection is possible.
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(server.take().empty());
}

}  // namespace
}  // namespace tessark::linux
