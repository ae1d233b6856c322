// Start-up: the printed page address and links, the ready file, the command line, TLS, the
// pages and persistence of the state across a restart.
#include <sys/wait.h>

#include <regex>

#include "support.h"

namespace tessark::devserver::test {
namespace {

using StartupTest = DevServerTest;

// The server's captured stdout must name both page addresses and print one "  action: tk:<token>"
// line per action. Each token's claims are decoded without checking the signature, then the token
// is used for a real metadata request.
TEST_F(StartupTest, PrintsThePageAndAReadyLinkForEachAction) {
    const std::string& out = server->stdout_text;
    EXPECT_NE(out.find(server->url + "/"), std::string::npos) << out;
    EXPECT_NE(out.find(server->tls_url + "/"), std::string::npos) << out;
    for (const std::string action : {"edit", "edit-text", "view", "attach", "oneoffixx", "docugate"}) {
        std::smatch m;
        // The pattern requires a newline before the two-space indent and another right after the
        // token. It matches only when the whole line is the action and its token.
        ASSERT_TRUE(std::regex_search(out, m, std::regex("\\n  " + action + ": +tk:([A-Za-z0-9_.-]+)\\n"))) << action << "\n" << out;
        Json claims = jwt_claims(m[1]);
        EXPECT_EQ(claims["url"], server->url + "/tessark/metadata") << action;
        EXPECT_EQ(claims["sub"], server->user);
        EXPECT_TRUE(claims["documents"].is_array() && !claims["documents"].empty());
        EXPECT_TRUE(claims["exp"].is_number());
        // Both "edit" and "edit-text" links carry the action "checkout", and every other link
        // carries its own action name.
        std::string expected = action.starts_with("edit") ? "checkout" : action;
        EXPECT_EQ(claims["action"], expected);
        // Each link works against the server: the metadata call answers its documents.
        auto r = call("POST", claims["url"], m[1], {"Content-Type: application/json"}, claims["documents"].dump());
        EXPECT_EQ(r.status, 200) << action << ": " << r.body;
        // The metadata answer holds one entry per document named in the token.
        EXPECT_EQ(r.json().size(), claims["documents"].size());
        if (action == "edit-text") EXPECT_EQ(claims["documents"], Json::array({"notes"}));
    }
}

// Every listed key of the KEY=VALUE ready file must be non-empty. The PID must be the child that
// ServerProcess::start forked.
TEST_F(StartupTest, ReadyFileNamesEverythingATestNeeds) {
    for (const char* key : {"TESSARK_DEVSERVER_URL", "TESSARK_DEVSERVER_TLS_URL", "TESSARK_DEVSERVER_ADMIN",
                            "TESSARK_DEVSERVER_ADMIN_KEY", "TESSARK_DEVSERVER_CA", "TESSARK_DEVSERVER_PORT",
                            "TESSARK_DEVSERVER_TLS_PORT", "TESSARK_DEVSERVER_PID"})
        EXPECT_FALSE(server->ready[key].empty()) << key;
    EXPECT_EQ(std::stoi(server->ready["TESSARK_DEVSERVER_PID"]), server->pid);
    // rfind(prefix, 0) == 0 is a starts-with test: plain HTTP is served on the loopback address,
    // and TLS by the name localhost.
    EXPECT_EQ(server->url.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(server->tls_url.rfind("https://localhost:", 0), 0u);
}

TEST_F(StartupTest, HttpsWithTheGeneratedCertificateForLocalhost) {
    HttpOptions tls;
    tls.ca_file = server->ca_file;
    auto ok = http("GET", server->tls_url + "/", {}, "", tls);
    EXPECT_EQ(ok.status, 200) << ok.error;
    std::string tls_port = server->ready["TESSARK_DEVSERVER_TLS_PORT"];
    auto by_address = http("GET", "https://127.0.0.1:" + tls_port + "/", {}, "", tls);
    EXPECT_EQ(by_address.status, 200) << by_address.error;
    auto untrusted = http("GET", server->tls_url + "/");  // the system store does not know it
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_NE(untrusted.curl_code, 0);
}

// A checkout, a PUT and a check-in go through the page links, each answered 302 when the CSRF
// value is passed, and then a LOCK is taken. After a restart on the same data folder, the version,
// lock token, content and admin key must be unchanged. The final PUT uses the token minted before
// the restart.
TEST_F(StartupTest, StatePersistsAcrossARestart) {
    std::string tok = token("checkout", {"notes"});
    std::string csrf_value = csrf("notes", tok);
    ASSERT_EQ(call("GET", doc_url("notes") + "/checkout?_authenticator=" + csrf_value, tok).status, 302);
    ASSERT_EQ(call("PUT", doc_url("notes"), tok, {}, "version one\n").status, 204);
    ASSERT_EQ(call("GET", doc_url("notes") + "/checkin-without-comment?_authenticator=" + csrf_value, tok).status, 302);
    std::string lock = lock_token_from_body(call("LOCK", doc_url("notes"), tok, {"Content-Type: text/xml"}, LOCK_BODY).body);
    ASSERT_FALSE(lock.empty());
    std::string admin_key = server->admin_key;

    server->stop();
    // stop sends SIGTERM and waits. dir_ is kept, so start reuses the same data folder.
    server->start({});
    EXPECT_EQ(server->admin_key, admin_key) << "the admin key is kept in the data folder";
    // Tokens stay valid: the secret is kept in the data folder too.
    std::string fresh = token("checkout", {"notes"});
    Json p = payload("notes", fresh);
    EXPECT_EQ(p["version"], 1);
    Json state = doc_state("notes");
    EXPECT_EQ(state["lock"]["token"], lock);
    EXPECT_EQ(content("notes"), "version one\n");
    EXPECT_EQ(call("PUT", doc_url("notes"), tok, {"If: (<" + lock + ">)"}, "after restart\n").status, 204);
}

TEST_F(StartupTest, PageListsDocumentsWithTheirLinks) {
    auto r = http("GET", server->url + "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.header("Content-Type").value_or("").find("text/html"), std::string::npos);
    for (const std::string title : {"Quarterly report", "Budget 2024", "Meeting notes", "Product brochure", "Letter"})
        EXPECT_NE(r.body.find(title), std::string::npos) << title;
    std::regex link("href=\"tk:([A-Za-z0-9_.-]+)\"");
    std::map<std::string, int> actions;
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), link); it != std::sregex_iterator(); ++it)
        ++actions[jwt_claims((*it)[1])["action"].get<std::string>()];
    // Links are counted by the action claim inside each tk: token, not by their text.
    EXPECT_EQ(actions["checkout"], 4);
    EXPECT_EQ(actions["view"], 4);
    EXPECT_GE(actions["attach"], 4);
    EXPECT_EQ(actions["oneoffixx"], 1);
    EXPECT_EQ(actions["docugate"], 1);
    auto doc_page = http("GET", doc_url("report"));
    EXPECT_EQ(doc_page.status, 200);
    EXPECT_NE(doc_page.body.find("Initial version"), std::string::npos);
}

TEST_F(StartupTest, ExternalEditorFileCarriesHeaderAuthAndContent) {
    auto r = http("GET", doc_url("notes") + "/external_edit");
    ASSERT_EQ(r.status, 200);
    // The external-edit file is "key:value" header lines, a blank line, then the raw content.
    // split + 1 keeps the last header line's "\n" so every line can be matched with its ending,
    // and split + 2 is where the content starts.
    size_t split = r.body.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    std::string header = r.body.substr(0, split + 1);
    EXPECT_NE(header.find("url:" + doc_url("notes") + "\n"), std::string::npos) << header;
    EXPECT_NE(header.find("filename:Meeting notes.txt\n"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(header, m, std::regex("\nauth:(Bearer [^\n]+)\n")));
    EXPECT_EQ(r.body.substr(split + 2), content("notes"));
    // The file's credential works for the WebDAV calls of an external-editor document.
    std::string auth = m[1];
    auto lock = http("LOCK", doc_url("notes"), {"Authorization: " + auth, "Content-Type: text/xml"}, LOCK_BODY);
    EXPECT_EQ(lock.status, 200) << lock.body;
    std::string tok = lock_token_from_body(lock.body);
    EXPECT_EQ(http("PUT", doc_url("notes"), {"Authorization: " + auth, "If: (<" + tok + ">)"}, "edited\n").status, 204);
    EXPECT_EQ(http("UNLOCK", doc_url("notes"), {"Authorization: " + auth, "Lock-Token: " + tok}).status, 204);
    // But it does not check anything out.
    EXPECT_EQ(http("POST", doc_url("notes") + "/checkout", {"Authorization: " + auth}).status, 403);
}

// Runs the server binary in a child with stdout and stderr discarded. It returns the child's exit
// code, 127 when execv fails, or -1 when the child ended by a signal.
int run_server(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<std::string> all = {TK_DEVSERVER_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --help exits 0. No arguments, a flag missing its value, port 70000 (above 65535), a non-numeric
// port, an unknown flag or a negative lifetime all exit with usage code 2.
TEST(CommandLine, BadArgumentsStopWithUsage) {
    EXPECT_EQ(run_server({"--help"}), 0);
    EXPECT_EQ(run_server({}), 2);
    EXPECT_EQ(run_server({"--data"}), 2);
    EXPECT_EQ(run_server({"--data", "/tmp/x", "--port", "70000"}), 2);
    EXPECT_EQ(run_server({"--data", "/tmp/x", "--port", "abc"}), 2);
    EXPECT_EQ(run_server({"--data", "/tmp/x", "--bogus"}), 2);
    EXPECT_EQ(run_server({"--data", "/tmp/x", "--token-lifetime", "-3"}), 2);
}

// A second server asked for the port the first one holds must exit with 1, a code apart from the
// usage code 2.
TEST(CommandLine, TakenPortFailsClearly) {
    ServerProcess first({"--seed"});
    char tmpl[] = "/tmp/tessark-devserver-port-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    int code = run_server({"--data", dir, "--port", std::to_string(first.port), "--no-tls"});
    EXPECT_EQ(code, 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessark::devserver::test
