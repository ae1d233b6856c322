// The host manifests the build generates, their registration, and a start the way a browser
// makes it from a registered manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "nmh/nmh.h"
#include "nmh_wire.h"
#include "support/child_process.h"
#include "tessark/base/util/json.h"

namespace tessark::nmh {
namespace {

using test::ChildOptions;
using test::ChildProcess;

// Seconds allowed for each child here, including the registration scripts and reg.exe.
constexpr double TIMEOUT = 60.0;
// Browser subfolder names under nmh; PerUserFoldersOnLinuxAndMacOS pairs its install folders with
// these by index, so the order must match.
const char* const BROWSERS[] = {"chrome", "chromium", "edge", "firefox"};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The generated manifests sit in an nmh folder beside the test program, one subfolder for each
// browser.
std::filesystem::path nmh_folder() { return test::current_executable().parent_path() / "nmh"; }
std::filesystem::path manifest(const std::string& browser) { return nmh_folder() / browser / (std::string(NMH_NAME) + ".json"); }
bool is_windows_build() { return test::tessark_executable().extension() == ".exe"; }

// The executable a manifest names, resolved as the browsers do (relative to the manifest).
std::filesystem::path named_executable(const std::filesystem::path& manifest_file) {
    const Json m = Json::parse(read_file(manifest_file));
    std::filesystem::path p = m["path"].get<std::string>();
    // A relative path is resolved from the manifest's folder; weakly_canonical then removes dot
    // segments and resolves links, so it can be compared with the built executable.
    if (p.is_relative()) p = manifest_file.parent_path() / p;
    return std::filesystem::weakly_canonical(p);
}

TEST(HostManifests, RegisterTheHostNameForEachBrowser) {
    // A chrome-extension origin followed by exactly 32 letters from a to p and a closing slash.
    const std::regex origin("^chrome-extension://[a-p]{32}/$");
    for (const char* browser : BROWSERS) {
        SCOPED_TRACE(browser);
        const auto file = manifest(browser);
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        const Json m = Json::parse(read_file(file));
        EXPECT_EQ(m["name"], NMH_NAME);
        EXPECT_EQ(m["type"], "stdio");
        EXPECT_FALSE(m["description"].get<std::string>().empty());
        EXPECT_EQ(named_executable(file), std::filesystem::weakly_canonical(test::tessark_executable()));
        // Firefox manifests list add-on ids and no origins; the Chromium family lists origins and
        // no add-on ids.
        if (std::string(browser) == "firefox") {
            EXPECT_EQ(m["allowed_extensions"], Json::array({FIREFOX_ADDON_ID}));
            EXPECT_FALSE(m.contains("allowed_origins"));
        } else {
            ASSERT_TRUE(m["allowed_origins"].is_array());
            ASSERT_FALSE(m["allowed_origins"].empty());
            for (const auto& o : m["allowed_origins"]) EXPECT_TRUE(std::regex_match(o.get<std::string>(), origin)) << o;
            EXPECT_FALSE(m.contains("allowed_extensions"));
        }
    }
}

TEST(HostManifests, AStartThroughEachManifestRunsTheHost) {
    // Firefox passes the manifest's path and the add-on id; the Chromium family the origin.
    for (const char* browser : BROWSERS) {
        SCOPED_TRACE(browser);
        const auto file = manifest(browser);
        const Json m = Json::parse(read_file(file));
        std::vector<std::string> args;
        if (std::string(browser) == "firefox") {
            // The arguments are taken from the manifest itself, so the start uses whatever the
            // manifest declares.
            args = {file.string(), m["allowed_extensions"][0].get<std::string>()};
        } else {
            args = {m["allowed_origins"][0].get<std::string>()};
        }
        // Runs the executable the manifest names rather than the one the tests already know, so a
        // wrong path in a manifest fails here.
        ChildProcess host(named_executable(file), args);
        host.write_input(test::frame(R"({"op":"getVersionInfo","tabID":1})"));
        host.close_input();
        EXPECT_EQ(host.wait(TIMEOUT), 0);
        const auto replies = test::split_replies(host.output());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].json["status"], "ok");
    }
}

TEST(HostRegistration, PerUserFoldersOnLinuxAndMacOS) {
    if (is_windows_build()) GTEST_SKIP() << "Windows registers in the registry";
    const auto home = std::filesystem::temp_directory_path() / "tk_nmh_register_home";
    // Removes what an earlier run left, so the checks below see only what this run installed.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ChildOptions options;
    // HOME points at the temporary folder and XDG_CONFIG_HOME is set empty, and the install
    // folders expected below all lie under that HOME.
    options.environment = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}};
    const std::filesystem::path script = nmh_folder() / "register.sh";
    const std::filesystem::path installed[] = {
        home / ".config/google-chrome/NativeMessagingHosts", home / ".config/chromium/NativeMessagingHosts",
        home / ".config/microsoft-edge/NativeMessagingHosts", home / ".mozilla/native-messaging-hosts"};
    {
        ChildProcess sh("/bin/sh", {script.string()}, options);
        sh.close_input();
        ASSERT_EQ(sh.wait(TIMEOUT), 0) << sh.error();
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto file = installed[i] / (std::string(NMH_NAME) + ".json");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // Each installed copy must match its generated manifest byte for byte.
        EXPECT_EQ(read_file(file), read_file(manifest(BROWSERS[i])));
    }
    {
        ChildProcess sh("/bin/sh", {script.string(), "--remove"}, options);
        sh.close_input();
        ASSERT_EQ(sh.wait(TIMEOUT), 0) << sh.error();
    }
    // After --remove no manifest may remain; the folders themselves are not checked.
    for (const auto& folder : installed) EXPECT_FALSE(std::filesystem::exists(folder / (std::string(NMH_NAME) + ".json")));
    std::filesystem::remove_all(home);
}

// A program of the Windows system folder.
std::filesystem::path system_program(const char* name) {
    const char* root = std::getenv("SystemRoot");
    // Falls back to a fixed Windows folder when SystemRoot is unset.
    return std::filesystem::path(root ? root : "C:\\windows") / "system32" / name;
}

// "reg query" of a key's default value: the text after REG_SZ, or nothing when absent.
std::optional<std::string> query_default_value(const std::string& key) {
    ChildProcess reg(system_program("reg.exe"), {"query", key, "/ve"});
    reg.close_input();
    // A key that is not there makes reg exit non-zero, which gives no value.
    if (reg.wait(TIMEOUT) != 0) return std::nullopt;
    const std::string out = reg.output();
    const auto at = out.find("REG_SZ");
    if (at == std::string::npos) return std::nullopt;
    // 6 is the length of "REG_SZ"; the next two lines trim the padding in front and the spaces and
    // line end behind.
    std::string value = out.substr(at + 6);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    return value;
}

TEST(HostRegistration, CurrentUserKeysOnWindows) {
    if (!is_windows_build()) GTEST_SKIP() << "only Windows registers in the registry";
    const std::filesystem::path cmd = system_program("cmd.exe");
    const std::string script = (nmh_folder() / "register.cmd").string();
    const std::pair<const char*, const char*> keys[] = {
        {"chrome", "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\"},
        {"chromium", "HKCU\\Software\\Chromium\\NativeMessagingHosts\\"},
        {"edge", "HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\"},
        {"firefox", "HKCU\\Software\\Mozilla\\NativeMessagingHosts\\"}};
    {
        // register.cmd registers when run without arguments; the same script with /u, below,
        // removes the keys.
        ChildProcess run(cmd, {"/c", script});
        run.close_input();
        ASSERT_EQ(run.wait(TIMEOUT), 0) << run.output() << run.error();
    }
    for (const auto& [browser, key] : keys) {
        SCOPED_TRACE(browser);
        const auto value = query_default_value(key + std::string(NMH_NAME));
        ASSERT_TRUE(value.has_value());
        // Both paths are canonicalised before comparing, so a different spelling of the same
        // manifest path still matches.
        EXPECT_EQ(std::filesystem::weakly_canonical(*value), std::filesystem::weakly_canonical(manifest(browser)));
    }
    {
        ChildProcess run(cmd, {"/c", script, "/u"});
        run.close_input();
        ASSERT_EQ(run.wait(TIMEOUT), 0);
    }
    // After /u the query fails or finds no REG_SZ, and either way no value comes back.
    for (const auto& [browser, key] : keys) EXPECT_FALSE(query_default_value(key + std::string(NMH_NAME))) << browser;
}

}  // namespace
}  // namespace tessark::nmh
