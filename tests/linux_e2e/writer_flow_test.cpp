// End to end on a Linux desktop of the test's own (Xvfb, a session bus): the real Tessark
// program against the development server, with the real LibreOffice Writer as the desktop's
// editor for .odt and .docx. An edit link opens the document in Writer, a save made through
// Writer's UNO interface reaches the server, closing the document removes its lock file and
// brings the check-in question, which the test answers by keyboard (xdotool) with a comment
// that reaches the server. The desktop's tray host and notification service are played by a
// script on the session bus (desktop_services.py): the tray menu is read and clicked, the
// notification of the check-in is seen and clicked, which opens the document's page in the
// desktop's browser (a stand-in that notes the address).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/devserver_client.h"
#include "support/test_doubles.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/json.h"

extern char** environ;

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path OFFICE = "/usr/lib/libreoffice/program/soffice";
const fs::path UNO_SCRIPT = fs::path(TK_SOURCE_DIR) / "tests" / "linux_e2e" / "writer_uno.py";
const fs::path SERVICES_SCRIPT = fs::path(TK_SOURCE_DIR) / "tests" / "linux_e2e" / "desktop_services.py";

bool wait_for(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Starts a program with the test's environment; its output goes to `log`.
pid_t spawn(const std::vector<std::string>& command, const fs::path& log, const fs::path& cwd = {}) {
    std::vector<std::string> text = command;
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code, or -1 when the process did not end in time (it is then killed).
int finish(pid_t pid, double seconds) {
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct WriterFlow : ::testing::Test {
    static void SetUpTestSuite() {
        if (!fs::exists(OFFICE)) GTEST_SKIP() << "LibreOffice Writer is not installed";
    }

    WriterFlow() {
        for (const char* dir : {"home", "data", "config", "run", "profile", "samples"}) fs::create_directories(root / dir);
        fs::permissions(root / "run", fs::perms::owner_all);
        set("HOME", root / "home");
        set("XDG_DATA_HOME", root / "data");
        set("XDG_CONFIG_HOME", root / "config");
        set("XDG_RUNTIME_DIR", root / "run");
        set("TESSARK_USER_SETTINGS", root / "config" / "tessark" / "settings.json");
        set("TESSARK_SYSTEM_SETTINGS", root / "machine.json");
        // The desktop's association: Writer for both types, with this test's profile and its
        // UNO port.
        port = 20000 + int(::getpid() % 20000);
        fs::create_directories(root / "data" / "applications");
        std::ofstream(root / "data" / "applications" / "tk-writer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Writer (test)\n"
            << "Exec=" << OFFICE.string() << " --writer --norestore --nologo --nodefault "
            << "-env:UserInstallation=file://" << (root / "profile").string() << " "
            << "\"--accept=socket,host=127.0.0.1,port=" << port << ";urp;\" %U\n"
            << "MimeType=application/vnd.oasis.opendocument.text;"
               "application/vnd.openxmlformats-officedocument.wordprocessingml.document;\n";
        // The desktop's browser: notes the address it is given.
        std::ofstream(root / "browser.sh") << "#!/bin/sh\necho \"$1\" >> '" << (root / "browser.txt").string() << "'\n";
        fs::permissions(root / "browser.sh", fs::perms::owner_all);
        std::ofstream(root / "data" / "applications" / "tk-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Browser (test)\nExec=" << (root / "browser.sh").string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(root / "config" / "mimeapps.list")
            << "[Default Applications]\n"
            << "application/vnd.oasis.opendocument.text=tk-writer.desktop\n"
            << "application/vnd.openxmlformats-officedocument.wordprocessingml.document=tk-writer.desktop\n"
            << "x-scheme-handler/http=tk-browser.desktop\nx-scheme-handler/https=tk-browser.desktop\n";
        std::ofstream(root / "commands.txt");
        services = spawn({"/usr/bin/python3", SERVICES_SCRIPT.string(), (root / "events.txt").string(),
                          (root / "commands.txt").string()},
                         root / "services.log");
    }
    ~WriterFlow() override {
        if (office_running()) uno({"quit"}, 30);
        for (pid_t pid : programs)
            if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGTERM), finish(pid, 20);
        ::system(("pkill -KILL -f 'UserInstallation=file://" + (root / "profile").string() + "'").c_str());
        if (services > 0) ::kill(services, SIGTERM), finish(services, 10);
        fs::remove_all(root);
    }
    static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

    // A sample document made by Writer itself from a text (this also prepares the profile).
    std::string sample(const std::string& format, const std::string& text) {
        std::ofstream(root / "samples" / "sample.txt") << text;
        const pid_t pid = spawn({OFFICE.string(), "-env:UserInstallation=file://" + (root / "profile").string(),
                                 "--headless", "--convert-to", format, "--outdir", (root / "samples").string(),
                                 (root / "samples" / "sample.txt").string()},
                                root / "office.log");
        EXPECT_EQ(finish(pid, 120), 0) << read_file(root / "office.log");
        return read_file(root / "samples" / ("sample." + format));
    }
    int uno(const std::vector<std::string>& args, double seconds = 120) {
        std::vector<std::string> command{"/usr/bin/python3", UNO_SCRIPT.string(), std::to_string(port)};
        command.insert(command.end(), args.begin(), args.end());
        return finish(spawn(command, root / "uno.log"), seconds);
    }
    bool office_running() { return ::system(("pgrep -f 'port=" + std::to_string(port) + ";urp' >/dev/null").c_str()) == 0; }
    void tessark(const std::vector<std::string>& args) {
        std::vector<std::string> command{tessark::test::tessark_executable().string()};
        command.insert(command.end(), args.begin(), args.end());
        programs.push_back(spawn(command, root / "tessark.out", root / "home"));
    }
    std::optional<fs::path> local_copy(const std::string& filename) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root / "data" / "Tessark" / "Documents", error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (it->path().filename() == filename) return it->path();
        }
        return std::nullopt;
    }
    // The check-in question, found on the display and answered by keyboard.
    bool answer_checkin(const std::string& comment) {
        std::string window;
        const bool found = wait_for(
            [&] {
                const fs::path out = root / "xdotool.out";
                fs::remove(out);
                finish(spawn({"xdotool", "search", "--onlyvisible", "--name", "^Finished editing"}, out), 10);
                std::istringstream ids(read_file(out));
                return bool(ids >> window);
            },
            120);
        if (!found) return false;
        const fs::path log = root / "xdotool.log";
        finish(spawn({"xdotool", "windowfocus", window}, log), 10);
        std::this_thread::sleep_for(300ms);
        finish(spawn({"xdotool", "type", "--delay", "20", comment}, log), 30);
        finish(spawn({"xdotool", "key", "ctrl+Return"}, log), 10);
        return true;
    }
    // The events of the desktop services so far.
    std::vector<Json> events() {
        std::vector<Json> out;
        std::istringstream lines(read_file(root / "events.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(Json::parse(line));
        return out;
    }
    std::optional<Json> wait_event(const std::function<bool(const Json&)>& match, std::size_t after = 0,
                                   double seconds = 60) {
        std::optional<Json> found;
        wait_for(
            [&] {
                const auto all = events();
                for (std::size_t i = after; i < all.size(); ++i)
                    if (match(all[i])) return bool(found = all[i]);
                return false;
            },
            seconds);
        return found;
    }
    void command(const std::string& line) { std::ofstream(root / "commands.txt", std::ios::app) << line << "\n"; }
    // The tray menu's labels as the tray host reads them now.
    std::vector<std::string> tray_labels() {
        const std::size_t before = events().size();
        command("menu");
        auto menu = wait_event([](const Json& e) { return e["event"] == "menu" || e["event"] == "error"; }, before, 20);
        if (!menu || (*menu)["event"] != "menu") return {"(no menu: " + (menu ? menu->dump() : "") + ")"};
        return (*menu)["labels"].get<std::vector<std::string>>();
    }

    std::string diagnostics() {
        return "\n--- events ---\n" + read_file(root / "events.txt") + "\n--- services ---\n" +
               read_file(root / "services.log") + "\n--- Tessark log ---\n" + read_file(root / "data" / "Tessark" / "debug.log") + "\n--- output ---\n" +
               read_file(root / "tessark.out") + "\n--- uno ---\n" + read_file(root / "uno.log");
    }

    // Edits one document from its link to its check-in.
    void edit(const std::string& filename, const std::string& format, const std::string& content_type) {
        const std::string original = sample(format, "Erste Fassung");
        ASSERT_FALSE(original.empty());
        const Json profile{{"api", "json"}, {"lock", "service"}, {"upload", "tus"}, {"reauth", true}};
        const std::string id = server.create_document(profile, original, filename, content_type);
        tessark({server.link("checkout", Json::array({id}))});

        // Writer shows the local copy: its lock file lies beside it.
        std::optional<fs::path> local;
        ASSERT_TRUE(wait_for([&] { return (local = local_copy(filename)).has_value(); }, 60)) << diagnostics();
        const fs::path lock = local->parent_path() / (".~lock." + filename + "#");
        ASSERT_TRUE(wait_for([&] { return fs::exists(lock); }, 120)) << "Writer did not open it" << diagnostics();
        Json state = server.document(id);
        // The tray menu lists it first.
        EXPECT_TRUE(wait_for([&] { return tray_labels().front() == filename; }, 20)) << diagnostics();
        EXPECT_FALSE(state["checked_out_by"].is_null());
        EXPECT_FALSE(state["lock"].is_null());

        // A save in Writer reaches the server while the document is still open.
        ASSERT_EQ(uno({"edit", local->string(), " und mehr"}), 0) << diagnostics();
        std::string saved;
        ASSERT_TRUE(wait_for([&] { return (saved = server.content(id)) != original; }, 60))
            << "the save did not reach the server" << diagnostics();
        EXPECT_EQ(saved, read_file(*local));

        // Closing the document removes its lock file and brings the check-in question.
        const int version_before = server.document(id)["version"].get<int>();
        const std::size_t events_before = events().size();
        ASSERT_EQ(uno({"close", local->string()}), 0) << diagnostics();
        EXPECT_TRUE(wait_for([&] { return !fs::exists(lock); }, 30));
        ASSERT_TRUE(answer_checkin("Zweite Fassung")) << "no check-in question" << diagnostics();
        ASSERT_TRUE(wait_for([&] {
            state = server.document(id);
            return state["version"].get<int>() > version_before;
        })) << state.dump() << diagnostics();
        EXPECT_EQ(state["versions"].back()["comment"], "Zweite Fassung");
        EXPECT_TRUE(state["lock"].is_null());
        EXPECT_TRUE(state["checked_out_by"].is_null());
        EXPECT_EQ(server.content(id), saved);
        EXPECT_TRUE(wait_for([&] { return !fs::exists(*local); }, 30)) << "the local copy is still there";

        // The notification of the check-in; clicked, it opens the document's page.
        auto shown = wait_event([](const Json& e) { return e["event"] == "notify"; }, events_before);
        ASSERT_TRUE(shown) << diagnostics();
        EXPECT_EQ((*shown)["title"], "Document checked in");
        EXPECT_EQ((*shown)["body"], "\"" + filename + "\" was saved and checked in on the server.");
        fs::remove(root / "browser.txt");
        command("activate " + std::to_string((*shown)["id"].get<int>()));
        std::string opened;
        EXPECT_TRUE(wait_for([&] { return !(opened = read_file(root / "browser.txt")).empty(); }, 30)) << diagnostics();
        EXPECT_EQ(opened.rfind(server.url(), 0), 0u) << opened;
        // The menu no longer lists it.
        EXPECT_TRUE(wait_for([&] { return tray_labels().front() == "About"; }, 20));
    }

    fs::path root = fs::temp_directory_path() / ("tk-linux-e2e-" + tessark::test::random_id());
    int port = 0;
    pid_t services = -1;
    std::vector<pid_t> programs;
    tessark::test::DevServer server{"linux-e2e-"};
};

TEST_F(WriterFlow, AnOdtAndADocxAreEditedInWriterAndCheckedInWithAComment) {
    ASSERT_TRUE(tessark::test::DevServer::available());
    WritableSystemSettings()->set("TrustedServers", server.trusted_servers());
    ASSERT_TRUE(wait_event([](const Json& e) { return e["event"] == "ready"; })) << read_file(root / "services.log");
    // The running Tessark: the links come to it through second instances. Its tray icon
    // registers with the tray host and shows its menu.
    tessark({});
    ASSERT_TRUE(wait_event([](const Json& e) { return e["event"] == "item"; })) << diagnostics();
    EXPECT_EQ(tray_labels(), (std::vector<std::string>{"About", "", "Open data folder", "Clean up local documents...",
                                                       "", "Quit"}));
    edit("Bericht.odt", "odt", "application/vnd.oasis.opendocument.text");
    if (HasFatalFailure()) return;
    // Writer still runs (only the document was closed): the second document goes to it.
    edit("Brief.docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    if (HasFatalFailure()) return;
    // Quit in the tray menu ends the program.
    command("click Quit");
    EXPECT_EQ(finish(programs.front(), 30), 0) << diagnostics();
    EXPECT_NE(read_file(root / "data" / "Tessark" / "debug.log").find("Goodbye!"), std::string::npos);
}

}  // namespace
}  // namespace tessark::linux
