// The data protection of the Linux program against a real Secret Service: a session bus of the
// test's own (dbus-daemon) with GNOME Keyring on it, unlocked with a password, in a throw-away
// home. Every protection and every read runs in a process of its own (protect_probe), as the
// program's runs do, so a value is read back by another process than the one that stored it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "tessark/base/util/crypto.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

class Keyring : public ::testing::Test {
protected:
    Keyring() {
        fs::create_directories(root / "home");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    ~Keyring() override {
        keyring.reset();
        bus.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A session bus of the test's own; its address.
    void start_bus() {
        bus = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
                                             std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
        const std::string out = bus->wait_for_output(1, 10);
        const auto end = out.find('\n');
        ASSERT_NE(end, std::string::npos) << "dbus-daemon gave no address: " << bus->error();
        address = out.substr(0, end);
    }

    // GNOME Keyring on the bus, its login keyring made and unlocked with a password on stdin.
    void start_keyring() {
        keyring = std::make_unique<ChildProcess>(
            "/usr/bin/gnome-keyring-daemon", std::vector<std::string>{"--foreground", "--unlock", "--components=secrets"},
            ChildOptions{{{"DBUS_SESSION_BUS_ADDRESS", address},
                          {"HOME", (root / "home").string()},
                          {"XDG_DATA_HOME", (root / "home" / "data").string()},
                          {"XDG_RUNTIME_DIR", (root / "run").string()}}});
        keyring->write_input("the keyring's password");
        keyring->close_input();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!service_runs() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(service_runs()) << "the keyring did not come up: " << keyring->error();
    }

    void stop_keyring() {
        keyring.reset();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (service_runs() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    }

    // Asks the bus daemon itself (which starts nothing).
    std::string bus_call(const std::string& method, const std::string& argument) {
        ChildProcess call("/usr/bin/dbus-send",
                          {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus." + method, "string:" + argument});
        call.wait(10);
        return call.output();
    }
    bool service_runs() {
        return bus_call("NameHasOwner", "org.freedesktop.secrets").find("boolean true") != std::string::npos;
    }
    long service_pid() {
        const std::string reply = bus_call("GetConnectionUnixProcessID", "org.freedesktop.secrets");
        const auto at = reply.find("uint32 ");
        return at == std::string::npos ? -1 : std::stol(reply.substr(at + 7));
    }

    // One run of the probe on the bus (none when the test started none); its output.
    std::string probe(const std::vector<std::string>& arguments, double limit = 30) {
        ChildProcess run(current_executable().parent_path() / "protect_probe", arguments,
                         ChildOptions{{{"DBUS_SESSION_BUS_ADDRESS", address},
                                       {"XDG_RUNTIME_DIR", (root / "run").string()},
                                       {"HOME", (root / "home").string()},
                                       {"TESSARK_USER_SETTINGS", settings.string()}}});
        EXPECT_EQ(run.wait(limit), 0) << run.error();
        return trimmed(run.output());
    }
    std::string protect(const std::string& text) { return probe({"protect", text}); }
    std::string unprotect(const std::string& stored) { return probe({"unprotect", stored}); }

    const fs::path root = fs::temp_directory_path() / ("tk-keyring-" + crypto::random_hex(6));
    const fs::path settings = root / "home" / ".config" / "tessark" / "settings.json";
    const fs::path key_file = settings.parent_path() / "key";
    std::string address;  // empty: no session bus
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> keyring;
};

TEST_F(Keyring, HoldsTheKeyForEveryProcessAndNothingLiesOnDisk) {
    start_bus();
    start_keyring();
    const std::string stored = protect("proxy-user:pa:ss");
    ASSERT_FALSE(stored.empty());
    EXPECT_FALSE(fs::exists(key_file)) << "a key file was made although the keyring answered";
    EXPECT_EQ(unprotect(stored), "value:proxy-user:pa:ss");
    // A second secret is sealed under the same key, read by yet another process.
    const std::string second = protect("cookie=1");
    EXPECT_EQ(unprotect(second), "value:cookie=1");
    EXPECT_EQ(unprotect(stored), "value:proxy-user:pa:ss");

    // The keyring gone, its secrets do not open, and new ones go to the key file.
    stop_keyring();
    EXPECT_EQ(unprotect(stored), "absent");
    const std::string later = protect("later");
    EXPECT_TRUE(fs::exists(key_file));
    EXPECT_EQ(unprotect(later), "value:later");

    // The keyring back (its files kept in the home): both kinds open.
    start_keyring();
    EXPECT_EQ(unprotect(stored), "value:proxy-user:pa:ss");
    EXPECT_EQ(unprotect(later), "value:later");
}

TEST_F(Keyring, SecretsStoredBeforeAKeyringAppearedStillOpen) {
    start_bus();
    const std::string before = protect("from the key file");
    ASSERT_TRUE(fs::exists(key_file));
    start_keyring();
    const std::string after = protect("from the keyring");
    EXPECT_EQ(unprotect(before), "value:from the key file");
    EXPECT_EQ(unprotect(after), "value:from the keyring");
    // Each under its own key: without the keyring only the older one opens.
    stop_keyring();
    EXPECT_EQ(unprotect(before), "value:from the key file");
    EXPECT_EQ(unprotect(after), "absent");
}

// Without a session bus, or with one on which no Secret Service runs, the key file serves; a
// Secret Service that the bus could start on demand (GNOME Keyring's activation file is
// installed) is not started.
TEST_F(Keyring, WithoutARunningServiceTheKeyFileServes) {
    const std::string no_bus = protect("no bus");
    EXPECT_TRUE(fs::exists(key_file));
    EXPECT_EQ(unprotect(no_bus), "value:no bus");

    start_bus();
    const std::string no_service = protect("no service");
    EXPECT_EQ(unprotect(no_service), "value:no service");
    EXPECT_EQ(unprotect(no_bus), "value:no bus");
    EXPECT_FALSE(service_runs()) << "the keyring was started on demand";
}

// A key item that is not a key (another program's, or damaged) is neither used nor replaced:
// the key file serves, and the item stays as it was.
TEST_F(Keyring, AKeyItemThatIsNoKeyIsLeftAloneAndTheKeyFileServes) {
    start_bus();
    start_keyring();
    ASSERT_EQ(probe({"plant", "not a key"}), "not a key");
    const std::string stored = protect("secret");
    EXPECT_TRUE(fs::exists(key_file));
    EXPECT_EQ(unprotect(stored), "value:secret");
    EXPECT_EQ(probe({"key", "10"}).substr(0, 8), "refused ");
    EXPECT_EQ(probe({"item", "-"}), "not a key");
}

// A keyring that owns its bus name but answers nothing (stopped) is given up at the bound.
TEST_F(Keyring, AServiceThatDoesNotAnswerIsGivenUpAtTheBound) {
    start_bus();
    start_keyring();
    const long pid = service_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    const std::string answer = probe({"key", "1"}, 15);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    const auto space = answer.find(' ');
    ASSERT_NE(space, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(0, space), "no_answer");
    const double took = std::stod(answer.substr(space + 1));
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);  // the bound and the cancellation's grace
}

}  // namespace
}  // namespace tessark::test
