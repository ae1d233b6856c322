// The diagnostic report: after a real edit against the development server, with logs, crash
// log and settings that hold tokens, cookies and proxy passwords in the clear, the archive
// holds every section and none of those secrets; the network checks' outcomes against the
// server's HTTPS side and against a server that is not there; and the pieces the report is made
// of (log masking, the seven-day cut, the secret settings, the choice of server).
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "flow/flow_support.h"
#include "support/credential_scan.h"
#include "support/zip_reader.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/json_reader.h"
#include "tessark/flow/diagnostic_report.h"
#include "unit/net/http_test_server.h"

namespace tessark {
namespace {

namespace fs = std::filesystem;
using diagnostics::mask_log_text;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void append(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// A log time stamp `days` before the clock's now.
std::string stamp(const Clock& clock, double days) {
    std::time_t t = static_cast<std::time_t>(clock.now() - days * 86400);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::map<std::string, std::string> read_report(const fs::path& path) {
    std::string why;
    auto entries = test::read_zip(read_bytes(path), &why);
    EXPECT_TRUE(entries) << why;
    return entries.value_or(std::map<std::string, std::string>{});
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Secrets in the clear that an older program, another logger or an administrator left behind.
constexpr const char* COOKIE = "c00kie-value-7d3f";
constexpr const char* SET_COOKIE = "s3ss10n-value-88aa";
constexpr const char* PROXY_PASSWORD = "pr0xy-pa55-9c1e";
constexpr const char* BASIC = "YWxpY2U6cHIweHktcGE1NS05YzFl";  // alice:pr0xy-pa55-9c1e
constexpr const char* BEARER = "b3arer-secret-4411aa";
constexpr const char* TOKEN_KEY = "deferred-k3y-5a5a5a";

class DiagnosticReportTest : public test::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        data = root / "data";
        out = root / "out";
        fs::create_directories(data);
        scanned_secrets = {COOKIE, SET_COOKIE, PROXY_PASSWORD, BASIC, BEARER, TOKEN_KEY};
    }

    diagnostics::ReportResult report(const std::optional<std::string>& url) {
        diagnostics::ReportOptions options;
        options.data_dir = data;
        options.output_dir = out;
        options.url = url;
        options.clock = &clock;
        if (!env("TESSARK_DEVSERVER_CA").empty()) options.connection.shipped_roots_file = env("TESSARK_DEVSERVER_CA");
        return diagnostics::create_report(*adapter, controller->documents(), options);
    }

    fs::path data, out;
};

TEST_F(DiagnosticReportTest, ARunWithSecretsInLogsAndSettingsGivesAReportWithoutThem) {
    std::string id;
    DocumentPtr doc = edit_new_document(test::Profiles::json_tus(), "Quarterly.txt", id);
    ASSERT_TRUE(doc);
    const std::string token = doc->jwt().value_or("");
    ASSERT_FALSE(token.empty());

    // The run's own log, then what others left in it: every kind of credential in the clear.
    const std::string now = stamp(clock, 0), old = stamp(clock, 8);
    std::string debug = read_bytes(root / log::DEBUG_LOG_NAME);
    debug += old + ",000 - Tessark - INFO - OLD-RECORD-MARKER\n";
    debug += now + ",000 - Tessark - DEBUG - Request headers: Cookie: __ac=" + COOKIE + "; lang=de\n";
    debug += now + ",001 - Tessark - DEBUG - Response headers: {'Set-Cookie': '__ac=" + SET_COOKIE + "; Path=/'}\n";
    debug += now + ",002 - Tessark - INFO - Setting up proxy http://alice:" + PROXY_PASSWORD + "@proxy.example:3128\n";
    debug += now + ",003 - urllib3 - DEBUG - Proxy-Authorization: Basic " + std::string(BASIC) + "\n";
    debug += now + ",004 - Tessark - DEBUG - Opening tk:" + token + "\n";
    debug += now + ",005 - Tessark - DEBUG - proxy=alice:" + PROXY_PASSWORD + "@proxy.example:3128\n";
    append(data / log::DEBUG_LOG_NAME, debug);
    append(data / "crash.log", "------\n" + now + " Uncaught exception\nTraceback: request {\"Authorization\": \"Bearer " +
                                  BEARER + "\"}\nRuntimeError: boom\n");
    append(data / "nmh.log", now + ",000 NMH INFO Cookie=__ac=" + COOKIE + "\n");
    // Settings: a signing key, a stored proxy credential (protected bytes under an MD5 name), a
    // text with a proxy password, and plain values that must stay.
    adapter->settings_values.user["DeferredTokenKey"] = std::string(TOKEN_KEY);
    adapter->settings_values.user["0123456789abcdef0123456789abcdef"] = std::vector<std::uint8_t>{1, 2, 3};
    adapter->settings_values.user["FallbackProxy"] =
        std::string("http://alice:") + PROXY_PASSWORD + "@proxy.example:3128";
    adapter->settings_values.user["DebugLog"] = std::string("1");
    adapter->settings_values.machine["OnlyTrustedServers"] = std::uint32_t{1};
    // The program trusts the shipped root set (here the development server's certificate).
    adapter->settings_values.user["SSLDisableCertStore"] = std::string("1");

    const std::string tls_url = env("TESSARK_DEVSERVER_TLS_URL");
    auto result = report(tls_url.empty() ? std::nullopt : std::optional<std::string>(tls_url + "/"));
    ASSERT_TRUE(fs::exists(result.path)) << result.path;
    EXPECT_EQ(result.path.parent_path(), out);
    EXPECT_EQ(result.path.filename().string().rfind("Tessark diagnostic report ", 0), 0u) << result.path;
    auto entries = read_report(result.path);
    for (const char* name : {"summary.txt", "system.json", "settings.json", "documents.json", "network.json",
                             "logs/debug.log", "logs/crash.log", "logs/nmh.log"})
        EXPECT_TRUE(entries.count(name)) << name;

    std::vector<std::string> secrets = scanned_secrets;
    for (const auto& issued : server->issued_secrets()) secrets.push_back(issued);
    secrets.push_back(token);
    for (const auto& [name, content] : entries)
        for (const auto& finding : test::scan_for_credentials(content, secrets))
            ADD_FAILURE() << name << ": " << finding.kind << ": " << finding.excerpt;

    // The logs are those of the last seven days, the run's records among them.
    const std::string& log = entries["logs/debug.log"];
    EXPECT_EQ(log.find("OLD-RECORD-MARKER"), std::string::npos);
    EXPECT_NE(log.find("Controller#"), std::string::npos);
    EXPECT_NE(log.find("Request headers: Cookie: ***"), std::string::npos) << log;
    EXPECT_NE(log.find("proxy.example:3128"), std::string::npos);
    EXPECT_NE(entries["logs/crash.log"].find("RuntimeError: boom"), std::string::npos);

    Json settings = parse_json(entries["settings.json"]);
    const Json& user = settings["user"]["values"];
    EXPECT_EQ(user["DebugLog"], "1");
    EXPECT_EQ(user["DeferredTokenKey"], diagnostics::REMOVED);
    EXPECT_EQ(user["0123456789abcdef0123456789abcdef"], diagnostics::REMOVED);
    EXPECT_EQ(user["FallbackProxy"], diagnostics::REMOVED);
    EXPECT_EQ(settings["machine"]["values"]["OnlyTrustedServers"], 1);
    EXPECT_NE(result.summary.find("3 secret(s) removed"), std::string::npos) << result.summary;

    Json docs = parse_json(entries["documents.json"]);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["basename"], "Quarterly.txt");
    EXPECT_EQ(docs[0]["action"], "checkout");
    EXPECT_EQ(docs[0]["locked"], true);
    EXPECT_EQ(docs[0]["modified"], false);
    EXPECT_EQ(docs[0]["editor_watched"], true);
    EXPECT_FALSE(docs[0].contains("jwt"));
    EXPECT_NE(result.summary.find("Documents in work: 1"), std::string::npos);

    Json system = parse_json(entries["system.json"]);
    EXPECT_EQ(system["version"], version());
    EXPECT_EQ(system["osinfo"], osinfo());

    // The development server's HTTPS side: its certificate is known to the shipped roots of
    // the test, which the program uses, not to the system's store; it answers.
    if (tls_url.empty()) return;
    Json network = parse_json(entries["network.json"]);
    EXPECT_EQ(network["source"], "given");
    EXPECT_EQ(network["proxy"]["proxies"], Json::array({"DIRECT"}));
    EXPECT_EQ(network["tls"]["configured_store"], http::SHIPPED_ROOTS);
    EXPECT_EQ(network["tls"]["accepted_by"], http::SHIPPED_ROOTS) << network.dump(2);
    EXPECT_EQ(network["tls"]["stores"][0]["store"], http::SYSTEM_STORE);
#ifndef _WIN32
    // The tests' Wine prefix has the development certificate in its system store too.
    EXPECT_EQ(network["tls"]["stores"][0]["accepted"], false);
#endif
    ASSERT_FALSE(network["tls"]["chain"].empty());
    EXPECT_NE(network["tls"]["chain"][0]["subject"].get<std::string>().find("localhost"), std::string::npos)
        << network["tls"].dump(2);
    EXPECT_EQ(network["reachability"]["reachable"], true) << network["reachability"].dump();
    EXPECT_NE(result.summary.find("TLS: certificate accepted by the shipped root certificates"), std::string::npos)
        << result.summary;
    EXPECT_NE(result.summary.find("Reachability: reachable, HTTP "), std::string::npos) << result.summary;
}

// The program uses the system's store, which does not know the development certificate: the
// report says which store would accept it, and that the client cannot reach the server.
TEST_F(DiagnosticReportTest, ACertificateOnlyTheOtherStoreAcceptsIsNamed) {
    const std::string tls_url = env("TESSARK_DEVSERVER_TLS_URL");
    if (tls_url.empty() || env("TESSARK_DEVSERVER_CA").empty()) GTEST_SKIP() << "no HTTPS side";
#ifdef _WIN32
    GTEST_SKIP() << "the tests' Wine prefix has the development certificate in its system store";
#endif
    auto result = report(tls_url + "/");
    Json tls = parse_json(read_report(result.path)["network.json"])["tls"];
    EXPECT_EQ(tls["configured_store"], http::SYSTEM_STORE);
    EXPECT_EQ(tls["accepted_by"], http::SHIPPED_ROOTS) << tls.dump(2);
    EXPECT_NE(result.summary.find("TLS: certificate accepted by the shipped root certificates (the program uses the "
                                  "system certificate store, which refused it)"),
              std::string::npos)
        << result.summary;
    EXPECT_NE(result.summary.find("Reachability: not reachable: SSL certificate problem"), std::string::npos)
        << result.summary;
}

TEST_F(DiagnosticReportTest, AServerThatIsNotThereIsAnOutcomeNotAFailedReport) {
    const int port = test::unused_port();
    for (const std::string scheme : {"http", "https"}) {
        auto result = report(scheme + "://127.0.0.1:" + std::to_string(port) + "/");
        ASSERT_TRUE(fs::exists(result.path));
        auto entries = read_report(result.path);
        Json network = parse_json(entries["network.json"]);
        EXPECT_EQ(network["reachability"]["reachable"], false);
        EXPECT_TRUE(network["reachability"]["status"].is_null());
        EXPECT_NE(result.summary.find("Reachability: not reachable: "), std::string::npos) << result.summary;
        if (scheme == "https") {
            EXPECT_EQ(network["tls"]["handshake"], false);
            EXPECT_NE(result.summary.find("TLS: no handshake: "), std::string::npos) << result.summary;
        } else {
            EXPECT_NE(result.summary.find("TLS: not applicable"), std::string::npos) << result.summary;
        }
    }
    // Two reports in the same second get two archives.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(DiagnosticReportTest, WithoutAnAddressTheLastDocumentsServerIsChecked) {
    std::string id;
    ASSERT_TRUE(edit_new_document(test::Profiles::form(), "Notes.txt", id));
    auto result = report(std::nullopt);
    Json network = parse_json(read_report(result.path)["network.json"]);
    EXPECT_EQ(network["source"], "the last document in work");
    EXPECT_EQ(network["url"], *origins::origin_of(server->url()) + "/");
    EXPECT_EQ(network["reachability"]["reachable"], true) << network.dump(2);
}

// A report made by another process reads the store as it is, and changes nothing in it.
TEST_F(DiagnosticReportTest, TheStoreIsReadWithoutChangingIt) {
    std::string first_id, second_id;
    DocumentPtr first = edit_new_document(test::Profiles::form(), "First.txt", first_id);
    DocumentPtr second = edit_new_document(test::Profiles::json_tus(), "Second.txt", second_id);
    ASSERT_TRUE(first && second);
    const fs::path store = adapter->documents_store_path();
    fs::create_directories(store / "no-record");
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(store))
            names.push_back(entry.path().string() + " " + std::to_string(entry.is_regular_file() ? fs::file_size(entry) : 0));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    auto docs = diagnostics::read_documents(store, sleeper);
    EXPECT_EQ(listing(), before);
    ASSERT_EQ(docs.size(), 2u);
    // In the folder's order, which is the file system's.
    if (docs[0]->checksum() != first->checksum()) std::swap(docs[0], docs[1]);
    EXPECT_EQ(docs[0]->checksum(), first->checksum());
    EXPECT_EQ(docs[1]->checksum(), second->checksum());
    EXPECT_EQ(docs[1]->filename, second->filename);
    EXPECT_TRUE(docs[1]->is_locked());
}

// ---- the pieces ------------------------------------------------------------------------------

struct MaskCase {
    std::string line;
    std::vector<std::string> secrets;  // none of them may remain
    std::string kept;                  // this must remain
};

TEST(DiagnosticMasking, EveryCredentialInALogLineIsMasked) {
    const std::string p = "2026-12-17 10:00:00,000 - Tessark - DEBUG - ";
    const std::vector<MaskCase> cases = {
        {p + "Request headers: Cookie: __ac=c00kie-1; other=c00kie-2", {"c00kie-1", "c00kie-2"}, "Request headers: Cookie: ***"},
        {p + "Set-Cookie: session=s3ss10n; Path=/; HttpOnly", {"s3ss10n", "HttpOnly"}, "Set-Cookie: ***"},
        {p + "{'Authorization': 'Bearer abcdefgh12345678', 'Accept': '*/*'}", {"abcdefgh12345678"}, "'Accept': '*/*'"},
        {p + "headers={\"Proxy-Authorization\": \"Basic YWxpY2U6cGE1NQ==\"}", {"YWxpY2U6cGE1NQ=="}, "headers="},
        {p + "cookie_header=__ac=c00kie-1", {"c00kie-1"}, "cookie_header="},
        {p + "sent Authorization=Basic YWxpY2U6cGE1NQ==", {"YWxpY2U6cGE1NQ=="}, "sent Authorization="},
        {p + "auth Bearer abcdefgh12345678 given", {"abcdefgh12345678"}, " given"},
        {p + "proxy http://alice:pr0xy@proxy.example:3128 failed", {"pr0xy", "alice"}, "@proxy.example:3128 failed"},
        {p + "proxy=alice:pr0xy@proxy.example:3128", {"pr0xy"}, "@proxy.example:3128"},
        {p + "via http://alice:pa/ss@proxy.example:3128/", {"pa/ss"}, "@proxy.example:3128/"},
        {p + "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl", {"c2lnbmF0dXJl"}, "token ***"},
        {p + "GET https://server.example/doc?_authenticator=0123456789abcdef", {"0123456789abcdef"}, "_authenticator=***"},
    };
    for (const auto& c : cases) {
        const std::string masked = mask_log_text(c.line);
        for (const auto& secret : c.secrets) EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
        EXPECT_NE(masked.find(c.kept), std::string::npos) << masked;
        EXPECT_EQ(masked.rfind(p, 0), 0u) << masked;
    }
    // Text that only speaks of credentials stays as it is, line ends included.
    const std::string plain = p + "Cookie handling done; mail user@example.com at 12:30, Basic mode\r\n" + p + "next\n";
    EXPECT_EQ(mask_log_text(plain), plain);
}

TEST(DiagnosticLogs, OnlyRecordsOfTheLastDaysRemainWithTheirContinuationLines) {
    std::tm cut{};
    cut.tm_year = 2026 - 1900;
    cut.tm_mon = 11;
    cut.tm_mday = 10;
    cut.tm_isdst = -1;
    const double cutoff = static_cast<double>(std::mktime(&cut));
    const std::string text =
        "continued from before the rotation\n"
        "2026-12-01 10:00:00,000 - Tessark - INFO - old record\n"
        "Traceback of the old record\n"
        "------\n"
        "2026-12-01 10:00:01 Uncaught exception\n"
        "old crash trace\n"
        "2026-12-16 10:00:00,000 - Tessark - INFO - new record\n"
        "  new continuation\n"
        "------\n"
        "2026-12-16 10:00:01 Uncaught exception\n"
        "new crash trace";
    EXPECT_EQ(diagnostics::recent_log_lines(text, cutoff),
              "continued from before the rotation\n"
              "2026-12-16 10:00:00,000 - Tessark - INFO - new record\n"
              "  new continuation\n"
              "------\n"
              "2026-12-16 10:00:01 Uncaught exception\n"
              "new crash trace");
    EXPECT_EQ(diagnostics::recent_log_lines("2026-12-01 10:00:00,000 - old\n", cutoff), "");
}

TEST(DiagnosticSettings, SecretsAreRecognisedByKindNameAndContent) {
    using diagnostics::is_secret_setting;
    const std::vector<std::pair<std::string, SettingValue>> secret = {
        {"Anything", std::vector<std::uint8_t>{1}},
        {"d41d8cd98f00b204e9800998ecf8427e", std::string("alice:pw")},
        {"DeferredTokenKey", std::string("k")},
        {"ProxyPassword", std::string("x")},
        {"ReportDsn", std::string("https://k@host/1")},
        {"SigningKey", std::uint32_t{7}},
        {"Fallback", std::string("http://alice:pw@proxy:3128")},
        {"Header", std::string("Bearer abcdefgh12345678")},
    };
    for (const auto& [name, value] : secret) EXPECT_TRUE(is_secret_setting(name, value)) << name;
    const std::vector<std::pair<std::string, SettingValue>> plain = {
        {"DebugLog", std::string("1")},
        {"SSLSecurityLevel", std::uint32_t{0}},
        {"TrustedServers", std::string("https://dms.example;https://other.example:8443")},
        {"Executable", std::string("C:\\Program Files\\Editor\\editor.exe")},
        {"AppDataDirFolderId", std::string("{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}")},
    };
    for (const auto& [name, value] : plain) EXPECT_FALSE(is_secret_setting(name, value)) << name;
}

TEST(DiagnosticTarget, GivenThenLastDocumentThenTrustedServers) {
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir.path());
    std::vector<DocumentPtr> none;
    EXPECT_FALSE(diagnostics::choose_target(std::nullopt, none, adapter).url);

    adapter.settings_values.machine[origins::TRUSTED_SERVERS] = std::string("https://m1.example;https://m2.example");
    EXPECT_EQ(diagnostics::choose_target(std::nullopt, none, adapter).url, "https://m1.example:443/");
    adapter.settings_values.user[origins::TRUSTED_SERVERS] = std::string("https://u1.example https://u2.example:8443");
    EXPECT_EQ(diagnostics::choose_target(std::nullopt, none, adapter).url, "https://u2.example:8443/");

    std::vector<DocumentPtr> docs = {
        std::make_shared<Document>("", Metadata{{"url", "http://first.example/a"}}),
        std::make_shared<Document>("", Metadata{{"url", "https://Last.Example/docs/b?x=1"}}),
        std::make_shared<Document>("", Metadata{{"title", "no url"}}),
    };
    auto target = diagnostics::choose_target(std::nullopt, docs, adapter);
    EXPECT_EQ(target.url, "https://last.example:443/");
    EXPECT_EQ(target.source, "the last document in work");
    EXPECT_EQ(diagnostics::choose_target("http://given.example/x", docs, adapter).url, "http://given.example/x");
}

}  // namespace
}  // namespace tessark
