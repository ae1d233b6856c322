// Two real Tessark processes: the first instance runs the program, a second one hands its
// request over through the socket and ends. What each instance handled is read from the first
// instance's log. Run without a display: the dialogs of the refused requests are only logged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/test_doubles.h"

extern char** environ;

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Processes : ::testing::Test {
    Processes() {
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "cwd");
        // Request files that exist but are no valid hand-over files: each is refused at once.
        for (const char* name : {"a.doz", "b.doz", "c.doz"}) std::ofstream(root / "cwd" / name) << "not a doz";
    }
    ~Processes() override {
        for (pid_t pid : started)
            if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
        fs::remove_all(root);
    }

    pid_t start(const std::vector<std::string>& args) {
        std::vector<std::string> env_text = {
            "XDG_RUNTIME_DIR=" + (root / "run").string(),  "TESSARK_DATA_DIR=" + (root / "data").string(),
            "TESSARK_USER_SETTINGS=" + (root / "user.json").string(),
            "TESSARK_SYSTEM_SETTINGS=" + (root / "machine.json").string(),
            "HOME=" + root.string(), "XDG_DATA_DIRS=" + (root / "system").string(), "ASAN_OPTIONS=detect_leaks=0",
            "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        const std::string program = tessark::test::tessark_executable().string();
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, (root / "cwd").c_str());
        const std::string out = (root / ("out-" + std::to_string(started.size()))).string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        started.push_back(pid);
        return pid;
    }
    // The exit code, or -1 when the process did not end in time.
    int wait(pid_t pid, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    std::string log() {
        std::ifstream in(root / "data" / "debug.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int count(const std::string& line) {
        const std::string text = log();
        int n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }
    bool logged(const std::string& line, int times = 1) {
        for (int i = 0; i < 1500; ++i) {
            if (count(line) >= times) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    fs::path root = fs::temp_directory_path() / ("tk-linux-proc-" + tessark::test::random_id());
    std::vector<pid_t> started;
};

TEST_F(Processes, ASecondInstanceHandsItsRequestToTheFirstAndEnds) {
    const std::string a = (root / "cwd" / "a.doz").string(), b = (root / "cwd" / "b.doz").string();
    // The first one, with a request of its own; the second one right after it, while the first
    // is still starting: it waits for the first one instead of giving up or running as well.
    const pid_t first = start({"a.doz"});
    // The socket is made right after the lock is taken, long before the loop runs.
    for (int i = 0; i < 1500 && !fs::exists(root / "run" / "tessark" / "handover"); ++i) std::this_thread::sleep_for(5ms);
    const pid_t second = start({"-d", "b.doz"});
    EXPECT_EQ(wait(second), 0);
    ASSERT_TRUE(logged("Opening " + a));
    ASSERT_TRUE(logged("Opening " + b));
    ASSERT_TRUE(logged("Main loop running."));

    // Without a request a second instance sends nothing and ends.
    EXPECT_EQ(wait(start({})), 0);
    // Only the first argument counts.
    EXPECT_EQ(wait(start({"c.doz", "a.doz"})), 0);
    ASSERT_TRUE(logged("Opening " + (root / "cwd" / "c.doz").string()));
    EXPECT_EQ(count("Opening " + a), 1);
    EXPECT_EQ(count("Opening"), 3);
    EXPECT_EQ(count("logging initialized"), 1);

    // The end: the socket goes, and the next start is a first instance again.
    ::kill(first, SIGTERM);
    EXPECT_EQ(wait(first), 0);
    EXPECT_FALSE(fs::exists(root / "run" / "tessark" / "handover"));
    const pid_t again = start({});
    ASSERT_TRUE(logged("Main loop running.", 2));
    ::kill(again, SIGTERM);
    EXPECT_EQ(wait(again), 0);
    EXPECT_EQ(count("Main loop ended."), 2);
}

// The first start of a user who has no handler of "tk:" links registers the running program;
// later starts leave the registration alone.
TEST_F(Processes, TheFirstStartRegistersTheProgramForTkLinks) {
    const pid_t first = start({});
    ASSERT_TRUE(logged("Main loop running."));
    ::kill(first, SIGTERM);
    EXPECT_EQ(wait(first), 0);
    std::ifstream entry(root / ".local" / "share" / "applications" / "tessark.desktop");
    std::stringstream entry_text;
    entry_text << entry.rdbuf();
    EXPECT_NE(entry_text.str().find("Exec=\"" + fs::canonical(tessark::test::tessark_executable()).string() + "\" %u"),
              std::string::npos)
        << entry_text.str();
    std::ifstream mimeapps(root / ".config" / "mimeapps.list");
    std::stringstream mimeapps_text;
    mimeapps_text << mimeapps.rdbuf();
    EXPECT_EQ(mimeapps_text.str(),
              "[Default Applications]\nx-scheme-handler/tk=tessark.desktop;\napplication/x-tessark-doz=tessark.desktop;\n");
    EXPECT_EQ(count("Registered for"), 1);

    const pid_t second = start({});
    ASSERT_TRUE(logged("Main loop running.", 2));
    ::kill(second, SIGTERM);
    EXPECT_EQ(wait(second), 0);
    EXPECT_EQ(count("Registered for"), 1);
}

}  // namespace
}  // namespace tessark::linux
