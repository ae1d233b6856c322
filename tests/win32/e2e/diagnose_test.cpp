// "Tessark.exe --diagnose [URL]" as a user runs it from a console: the report lands in the
// desktop folder, the command prints its path and summary and ends with 0, whether the server
// answers or not; a secret in the user's registry settings stays out of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/zip_reader.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/json_reader.h"
#include "tessark/base/util/unicode.h"
#include "tessark/flow/diagnostic_report.h"
#include "unit/net/http_test_server.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the variable is unset, so callers only need to test for empty.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct Diagnosis {
    std::optional<int> code;
    std::string output;
    fs::path path;  // the first line of the output
};

Diagnosis diagnose(const std::string& url) {
    test::ChildProcess child(test::tessark_executable(), {"--diagnose", url});
    Diagnosis d;
    // Allows 180 seconds for the whole command.
    d.code = child.wait(180);
    d.output = child.output();
    // The first line of standard output is the report's path; if there is no line feed, find
    // returns npos and the whole output is taken.
    std::string first = d.output.substr(0, d.output.find('\n'));
    // Drops the carriage return of a CRLF line end before the UTF-8 text becomes a path.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    d.path = unicode::path_from_utf8(first);
    return d;
}

TEST(Diagnose, TheReportGoesToTheDesktopWithItsPathAndSummaryPrinted) {
    const std::string server = env("TESSARK_DEVSERVER_URL");
    if (server.empty()) GTEST_SKIP() << "no development server";
    // Unique to each run, so finding it anywhere in the report can only come from the user's
    // settings.
    const std::string secret = "diag-k3y-" + std::to_string(GetTickCount());
    UserSettings()->set("DeferredTokenKey", secret);

    Diagnosis d = diagnose(server + "/");
    // Removed right after the run, before any assertion, so the user's settings keep no test value
    // even when a check fails.
    UserSettings()->remove("DeferredTokenKey");
    ASSERT_EQ(d.code, std::optional<int>(0)) << d.output;
    ASSERT_TRUE(fs::exists(d.path)) << d.output;
    EXPECT_EQ(d.path.parent_path(), diagnostics::default_output_dir());
    EXPECT_NE(d.output.find("Tessark diagnostic report\r\n"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Server: " + server + "/ (given)"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Reachability: reachable, HTTP "), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("TLS: not applicable"), std::string::npos) << d.output;

    std::string why;
    // The report is a zip archive; every entry is searched for the secret.
    auto entries = test::read_zip(read_bytes(d.path), &why);
    // Deleted before the assertion, so a broken archive does not stay on the desktop.
    fs::remove(d.path);
    ASSERT_TRUE(entries) << why;
    for (const auto& [name, content] : *entries) EXPECT_EQ(content.find(secret), std::string::npos) << name;
    Json settings = parse_json(entries->at("settings.json"));
    // The key stays listed in the report, but its value is replaced by the REMOVED marker.
    EXPECT_EQ(settings["user"]["values"]["DeferredTokenKey"], diagnostics::REMOVED) << settings.dump(2);
    Json system = parse_json(entries->at("system.json"));
    EXPECT_EQ(system["platform"], "win32");
}

TEST(Diagnose, AServerThatIsNotThereIsReportedNotFatal) {
    // Nothing listens on an unused port, so the connection fails; the command must still end with
    // 0 and write a report.
    Diagnosis d = diagnose("https://localhost:" + std::to_string(test::unused_port()) + "/");
    ASSERT_EQ(d.code, std::optional<int>(0)) << d.output;
    ASSERT_TRUE(fs::exists(d.path)) << d.output;
    fs::remove(d.path);
    EXPECT_NE(d.output.find("Reachability: not reachable: "), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("TLS: no handshake: "), std::string::npos) << d.output;
}

}  // namespace
}  // namespace tessark::win32
