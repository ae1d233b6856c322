// The client against the development document server (ctest fixture "devserver"): WebDAV lock,
// refresh, PUT and UNLOCK with real tokens, the If checks, a streamed download, the JSON
// endpoints, HTTPS with the server's certificate as the shipped roots, and injected faults
// (hostile answers among them: oversized and deeply nested JSON, signed redirect targets).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/platform.h"
#include "support/credential_scan.h"
#include "support/scripted_adapter.h"
#include "support/test_doubles.h"
#include "tessark/net/webdav.h"
#include "unit/net/http_test_server.h"

namespace tessark {
namespace {

// An unset variable and an empty one give the same empty string.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Each test creates its own document through the admin API and gets a checkout token for it, so
// tests running against the same server do not share a document.
class DevServerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = env("TESSARK_DEVSERVER_URL");
        // Without a server URL every test here is skipped, not failed.
        if (base.empty()) GTEST_SKIP() << "TESSARK_DEVSERVER_URL is not set (run through ctest with the devserver fixture)";
        admin_url = env("TESSARK_DEVSERVER_ADMIN");
        // The key header is sent even when its variable is unset, in which case its value is
        // empty.
        admin_key = {{"X-Tessark-Admin-Key", env("TESSARK_DEVSERVER_ADMIN_KEY")}};
        // Built with default options, unlike the fixture in the loopback tests, which passes its
        // own sleeper.
        client = std::make_unique<WebDAVClient>(adapter);
        // Clock ticks mod 10^9, plus a counter within the process, so no two tests in one run get
        // the same id.
        id = "net-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000) + "-" +
             std::to_string(counter++);
        ClientResult created = client->post(admin_url + "/documents", admin_key,
                                            Json{{"id", id}, {"filename", id + ".txt"}, {"content", "first"}});
        // On failure, the message shows the server's text, or the transport reason if there was no
        // answer.
        ASSERT_EQ(created.status, 201) << created.text.value_or(created.reason);
        // A checkout token that covers just this one document.
        ClientResult issued = client->post(admin_url + "/token", admin_key,
                                           Json{{"action", "checkout"}, {"documents", Json::array({id})}});
        ASSERT_EQ(issued.status, 200) << issued.text.value_or(issued.reason);
        // The token is read from the token field of the JSON answer and sent as a bearer
        // credential.
        bearer = "Bearer " + issued.response->json()["token"].get<std::string>();
    }
    // Every fault of these tests names the test's own document, so one left unused harms no other
    // test. Clearing the server's whole fault table here would take away the faults of tests that
    // other test programs run against the same server at the same time.
    std::string doc_url() const { return base + "/docs/" + id; }
    // Without an argument the request carries no lock token, only the bearer credential.
    WebDAVParams params(std::optional<std::string> token = std::nullopt) const {
        return WebDAVParams{doc_url(), std::move(token), bearer, std::nullopt};
    }
    // The content is read through the admin API, not the WebDAV path, and is empty if the request
    // fails.
    std::string content() {
        return client->get(admin_url + "/documents/" + id + "/content", admin_key).text.value_or("");
    }

    // inline static, so one counter is shared by every instance of the fixture in the process.
    static inline int counter = 0;
    test::TempDir dir;
    test::ScriptedAdapter adapter{dir / "adapter"};
    std::unique_ptr<WebDAVClient> client;
    std::string base, admin_url, id, bearer;
    HeaderMap admin_key;
};

TEST_F(DevServerClientTest, LockRefreshPutUnlockWithRealTokens) {
    ClientResult locked = client->lock(params());
    ASSERT_EQ(locked.status, 200) << locked.text.value_or(locked.reason);
    ASSERT_TRUE(locked.lock_token);
    std::string token = *locked.lock_token;

    ClientResult refreshed = client->refresh_lock(params(token));
    EXPECT_EQ(refreshed.status, 200) << refreshed.text.value_or("");
    // A refresh must return the same token it was given.
    EXPECT_EQ(refreshed.lock_token, token);

    test::write_text(dir / "up.txt", "second");
    auto put = client->put(params(token), dir / "up.txt", std::string("text/plain"));
    ASSERT_TRUE(put);
    EXPECT_TRUE(put->ok()) << put->status.value_or(0) << " " << put->text.value_or("");
    // Read back through the admin API, to show the PUT reached the stored document.
    EXPECT_EQ(content(), "second");

    ClientResult unlocked = client->unlock(params(token));
    // Any 2xx counts: for example 204 / 100 = 2. A missing status becomes 0 and fails the check.
    EXPECT_EQ(unlocked.status.value_or(0) / 100, 2) << unlocked.text.value_or("");
}

TEST_F(DevServerClientTest, PutOnALockedDocumentNeedsTheRightToken) {
    ClientResult locked = client->lock(params());
    ASSERT_EQ(locked.status, 200);
    test::write_text(dir / "up.txt", "intruder");
    // PUT without a token on a locked document gets 423, while a wrong token gets 412.
    auto without = client->put(params(), dir / "up.txt");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 423);
    auto wrong = client->put(params(std::string("opaquelocktoken:not-the-lock")), dir / "up.txt");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 412);
    // Neither refused PUT may have changed the stored content.
    EXPECT_EQ(content(), "first");
    // Unlocking at the end keeps the lock from outliving this test.
    client->unlock(params(*locked.lock_token));
}

TEST_F(DevServerClientTest, MissingCredentialsGive401) {
    // Only the URL, so no credential is sent at all.
    ClientResult r = client->lock(WebDAVParams{doc_url()});
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(r.has_lock_token_entry);
}

TEST_F(DevServerClientTest, StreamedDownload) {
    auto response = client->get(doc_url() + "/download", {{"Authorization", bearer}}, STREAM);
    ASSERT_EQ(response->status(), 200);
    std::string body;
    // Reads chunks of the default size until an empty read marks the end.
    for (std::string chunk; !(chunk = response->read()).empty();) body += chunk;
    response->close();
    EXPECT_EQ(body, "first");
}

TEST_F(DevServerClientTest, JsonLockServiceAnswersThroughPost) {
    // A POST without a body to the JSON lock endpoint; the token comes back in the JSON answer.
    ClientResult r = client->post(doc_url() + "/lock", {{"Authorization", bearer}, {"Accept", "application/json"}});
    ASSERT_EQ(r.status, 200) << r.text.value_or("");
    EXPECT_TRUE(r.response->json()["token"].is_string());
}

TEST_F(DevServerClientTest, DroppedConnectionIsATransportFailure) {
    // A dropped reused connection is tried once more on a fresh one; drop both.
    ClientResult fault = client->post(admin_url + "/faults", admin_key,
                                      Json{{"operation", "lock"}, {"drop", true}, {"document", id}, {"count", 3}});
    ASSERT_EQ(fault.status, 201) << fault.text.value_or("");
    ClientResult r = client->lock(params());
    EXPECT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.response.has_value());
}

TEST_F(DevServerClientTest, InjectedStatusIsAnOrdinaryResult) {
    // An injected 507 comes back as an ordinary status, not as a transport failure.
    ClientResult fault = client->post(admin_url + "/faults", admin_key,
                                      Json{{"operation", "put"}, {"status", 507}, {"document", id}});
    ASSERT_EQ(fault.status, 201) << fault.text.value_or("");
    test::write_text(dir / "up.txt", "x");
    auto r = client->put(params(), dir / "up.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507);
}

TEST_F(DevServerClientTest, AnOversizedAnswerIsCutToAnInvalidOneWhileADownloadStreamsWhole) {
    // Both faults are registered before either request is made.
    for (const char* operation : {"lock", "download"}) {
        ClientResult fault = client->post(admin_url + "/faults", admin_key,
                                          Json{{"operation", operation}, {"answer", "oversized_json"}, {"document", id}});
        ASSERT_EQ(fault.status, 201) << fault.text.value_or("");
    }
    ClientResult r = client->post(doc_url() + "/lock", {{"Authorization", bearer}, {"Accept", "application/json"}});
    ASSERT_EQ(r.status, 200) << r.reason;
    ASSERT_TRUE(r.response);
    // An oversized answer is flagged and its body dropped, so both body and text are empty and
    // json() gives the discarded value.
    EXPECT_TRUE(r.response->too_large);
    EXPECT_EQ(r.response->body, "");
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(r.response->json().is_discarded());

    auto response = client->get(doc_url() + "/download", {{"Authorization", bearer}}, STREAM);
    ASSERT_EQ(response->status(), 200);
    std::size_t size = 0;
    for (std::string chunk; !(chunk = response->read()).empty();) size += chunk.size();
    // 17 MiB is 17825792 bytes; a streamed download has no size limit and arrives whole.
    EXPECT_EQ(size, 17u * 1024 * 1024);
}

TEST_F(DevServerClientTest, ADeeplyNestedAnswerReadsAsNoJson) {
    ClientResult fault = client->post(admin_url + "/faults", admin_key,
                                      Json{{"operation", "lock"}, {"answer", "deep_json"}, {"document", id}});
    ASSERT_EQ(fault.status, 201) << fault.text.value_or("");
    ClientResult r = client->post(doc_url() + "/lock", {{"Authorization", bearer}, {"Accept", "application/json"}});
    ASSERT_EQ(r.status, 200) << r.reason;
    // The body is over 20000 bytes, but it is not too large; it is its depth alone that makes
    // json() give the discarded value.
    EXPECT_FALSE(r.response->too_large);
    EXPECT_GT(r.response->body.size(), 20000u);
    EXPECT_TRUE(r.response->json().is_discarded());
}

TEST_F(DevServerClientTest, SignedRedirectTargetsAreLoggedWithoutTheirSignature) {
    // A random signature, so the scan at the end can search the log for this exact value.
    const std::string signature = "sig" + test::random_id(24);
    auto capture = std::make_shared<test::CaptureHandler>();
    log::add_handler(capture);
    log::set_root_level(log::Level::DEBUG);
    // Followed: the signed target fails and is logged. Not followed: the redirect itself is.
    for (Json f : {Json{{"answer", "signed_redirect"}, {"signature", signature}}, Json{{"status", 503}},
                   Json{{"answer", "signed_redirect"}, {"signature", signature}}}) {
        f["operation"] = "download";
        f["document"] = id;
        ASSERT_EQ(client->post(admin_url + "/faults", admin_key, f).status, 201);
    }
    ClientResult followed = client->get(doc_url() + "/download", {{"Authorization", bearer}});
    ClientResult kept = client->get(doc_url() + "/download", {{"Authorization", bearer}}, /*allow_redirects=*/false);
    log::remove_handler(capture);
    // Removes the handler and sets the level back to INFO, because this capture was added by the
    // test itself, not by the fixture.
    log::set_root_level(log::Level::INFO);

    EXPECT_EQ(followed.status, 503);
    ASSERT_TRUE(followed.response);
    // The result keeps the signed URL in full; only what is logged has its query values masked.
    EXPECT_NE(followed.response->url.find("X-Tk-Signature=" + signature), std::string::npos) << followed.response->url;
    EXPECT_EQ(kept.status, 302);
    std::string text;
    for (const auto& record : capture->records) text += record.message + "\n";
    // Each query value in the logged URL is replaced with ***.
    EXPECT_NE(text.find("/download?X-Tk-Expires=***&X-Tk-Credential=***&X-Tk-Signature=***, headers="), std::string::npos)
        << text;
    EXPECT_NE(text.find("'Location': '" + base + "/docs/" + id + "/download?X-Tk-Expires=***"), std::string::npos) << text;
    // Every finding of the credential scan, the signature included, fails the test.
    for (const auto& finding : test::scan_for_credentials(text, {signature}))
        ADD_FAILURE() << finding.kind << ": " << finding.excerpt;
}

TEST_F(DevServerClientTest, HttpsWithTheServerCertificateAsShippedRoots) {
    std::string tls = env("TESSARK_DEVSERVER_TLS_URL");
    std::string ca = env("TESSARK_DEVSERVER_CA");
    if (tls.empty() || ca.empty()) GTEST_SKIP() << "no HTTPS side";
    // This user setting leaves only the shipped roots for the client to trust.
    adapter.settings_values.user["SSLDisableCertStore"] = std::string("1");
    // No sleeper, and the server's certificate file passed as the shipped roots.
    WebDAVClient secure(adapter, WebDAVClientOptions{nullptr, std::filesystem::path(ca)});
    ClientResult r = secure.get(tls + "/docs/" + id + "/download", {{"Authorization", bearer}});
    EXPECT_EQ(r.status, 200) << r.reason;
    EXPECT_EQ(r.text, "first");
    // The system store does not know the development certificate. Wine's Schannel checks no
    // certificate against its own store, so there only the shipped-roots path can be shown.
    if (test::running_under_wine()) return;
    adapter.settings_values.user.erase("SSLDisableCertStore");
    WebDAVClient strict(adapter);
    // With the setting removed the certificate cannot be verified, so the request ends without a
    // status.
    EXPECT_FALSE(strict.get(tls + "/docs/" + id + "/download", {{"Authorization", bearer}}).status.has_value());
}

}  // namespace
}  // namespace tessark
