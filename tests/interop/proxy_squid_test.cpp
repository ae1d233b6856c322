// Proxy authentication against squid with Basic authentication (basic_ncsa_auth over a password
// file made here): the 407 flow of an HTTPS tunnel with prompt, verification, re-prompt and
// stored credentials; plain HTTP through the proxy; and a PAC file served locally that sends
// the client to squid.
#include <gtest/gtest.h>

#include "interop/interop_servers.h"
#include "support/scripted_adapter.h"
#include "tessark/net/http/proxy_auth.h"
#include "tessark/net/webdav.h"

namespace tessark {
namespace {

class SquidTest : public ::testing::Test {
protected:
    void SetUp() override {
        squid = std::make_unique<test::SquidProxy>(dir / "squid", "alice", "pa55:word");
        ASSERT_TRUE(squid->ready()) << squid->log();
        pki = std::make_unique<test::TestPki>(dir.path());
        ASSERT_TRUE(pki->ok());
        tls = std::make_unique<test::TlsServer>(*pki, "server");
        ASSERT_TRUE(tls->ready());
        adapter.settings_values.user["SSLDisableCertStore"] = std::string("1");
    }
    std::unique_ptr<WebDAVClient> make_client() {
        return std::make_unique<WebDAVClient>(adapter, WebDAVClientOptions{nullptr, pki->ca()});
    }
    std::string location() const { return "127.0.0.1:" + std::to_string(squid->port()); }

    test::TempDir dir;
    test::ScriptedAdapter adapter{dir / "adapter"};
    std::unique_ptr<test::SquidProxy> squid;
    std::unique_ptr<test::TestPki> pki;
    std::unique_ptr<test::TlsServer> tls;
};

TEST_F(SquidTest, PromptedCredentialsOpenTheTunnelAndAreStored) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}}}};
    adapter.credential_answers.push_back(Credentials{"alice", "wrong", false});
    adapter.credential_answers.push_back(Credentials{"alice", "pa55:word", true});
    auto client = make_client();
    ClientResult r = client->get(tls->url());
    EXPECT_EQ(r.status, 200) << r.reason << squid->log();
    auto prompts = adapter.of_kind("credentials");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].message, "The proxy server " + location() + " requires credentials.");
    EXPECT_EQ(adapter.stored_proxy_credentials.at(location()),
              std::make_pair(std::string("alice"), std::string("pa55:word")));
    // Later requests reuse the credentials without asking.
    EXPECT_EQ(client->get(tls->url() + "again").status, 200);
    EXPECT_EQ(adapter.of_kind("credentials").size(), 2u);
}

TEST_F(SquidTest, StoredCredentialsNeedNoPrompt) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}}}};
    adapter.stored_proxy_credentials[location()] = {"alice", "pa55:word"};
    ClientResult r = make_client()->get(tls->url());
    EXPECT_EQ(r.status, 200) << r.reason;
    EXPECT_TRUE(adapter.of_kind("credentials").empty());
}

TEST_F(SquidTest, RefusedStoredCredentialsLeadToThePrompt) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}}}};
    adapter.stored_proxy_credentials[location()] = {"alice", "outdated"};
    adapter.credential_answers.push_back(Credentials{"alice", "pa55:word", true});
    ClientResult r = make_client()->get(tls->url());
    EXPECT_EQ(r.status, 200) << r.reason;
    EXPECT_EQ(adapter.of_kind("credentials").size(), 1u);
    EXPECT_EQ(adapter.stored_proxy_credentials.at(location()).second, "pa55:word");
}

TEST_F(SquidTest, CancelledPromptFailsTheRequest) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}}}};
    adapter.credential_answers.push_back(std::nullopt);
    ClientResult r = make_client()->get(tls->url());
    EXPECT_FALSE(r.status.has_value());
    EXPECT_TRUE(adapter.stored_proxy_credentials.empty());
}

TEST_F(SquidTest, PlainHttpWithCredentialsInTheProxyUrl) {
    test::LoopbackServer origin([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "origin"); });
    std::string proxy = "http://alice:pa55%3Aword@127.0.0.1:" + std::to_string(squid->port());
    adapter.proxy_settings_value = Json{{"proxies", {{"http", proxy}}}};
    ClientResult r = make_client()->get("http://localhost:" + std::to_string(origin.port()) + "/x");
    EXPECT_EQ(r.status, 200) << r.reason;
    EXPECT_EQ(r.text, "origin");
}

TEST_F(SquidTest, PlainHttpWithoutCredentialsGets407AsAnAnswer) {
    test::LoopbackServer origin([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "origin"); });
    adapter.proxy_settings_value = Json{{"proxies", {{"http", squid->url()}}}};
    ClientResult r = make_client()->get("http://localhost:" + std::to_string(origin.port()) + "/x");
    EXPECT_EQ(r.status, 407);
}

TEST_F(SquidTest, PacFileServedLocallySendsTheClientToSquid) {
    std::string script = "function FindProxyForURL(url, host) {\n"
                         "  if (shExpMatch(url, 'https:*')) return 'PROXY 127.0.0.1:" + std::to_string(squid->port()) + "';\n"
                         "  return 'DIRECT';\n}\n";
    test::LoopbackServer pac([&](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script);
    });
    adapter.proxy_settings_value = Json{{"auto_config_url", pac.url("/proxy.pac")}, {"auto_discovery", false}};
    adapter.credential_answers.push_back(Credentials{"alice", "pa55:word", false});
    auto client = make_client();
    ASSERT_TRUE(client->pac_mode());
    ClientResult r = client->get(tls->url());
    EXPECT_EQ(r.status, 200) << r.reason;
    EXPECT_EQ(adapter.of_kind("credentials").size(), 1u);
    EXPECT_NE(squid->access_log().find("CONNECT localhost:" + std::to_string(tls->port())), std::string::npos)
        << squid->access_log();
}

}  // namespace
}  // namespace tessark
