// Proxies: the settings map made from the Windows configuration, the bypass test, and Basic
// authentication at a CONNECT proxy (a loopback tunnel proxy that demands credentials) from the
// 407 hook up to a whole HTTPS request through the tunnel.
#include <gtest/gtest.h>

#include "support/scripted_adapter.h"
#include "tessark/net/http/proxy_auth.h"
#include "tessark/net/http/proxy_settings.h"
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/base/log.h"
#include "tessark/net/webdav.h"
#include "unit/net/http_test_server.h"

namespace tessark {
namespace {

using http::IEProxyConfig;

// ---- the settings map -----------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    IEProxyConfig config;
    const char* expected;  // JSON
};

class ProxySettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ProxySettingsTest, MapsTheWindowsConfiguration) {
    EXPECT_EQ(http::proxy_settings_from(GetParam().config), Json::parse(GetParam().expected)) << GetParam().name;
}

std::vector<std::uint8_t> connection_settings(std::uint8_t byte8) {
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[8] = byte8;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettingsTest,
    ::testing::Values(
        SettingsCase{"nothing configured", {}, R"({"auto_discovery": false, "auto_config_url": null, "proxies": {}})"},
        SettingsCase{"one proxy for both schemes",
                     {false, std::nullopt, std::string("proxy:3128"), std::nullopt, std::nullopt},
                     R"({"auto_discovery": false, "auto_config_url": null,
                         "proxies": {"http": "http://proxy:3128", "https": "http://proxy:3128"}})"},
        SettingsCase{"per scheme, ftp ignored, existing http:// kept",
                     {false, std::nullopt, std::string("http=http://p1:80;https=p2:443;ftp=p3:21"), std::nullopt, std::nullopt},
                     R"({"auto_discovery": false, "auto_config_url": null,
                         "proxies": {"http": "http://p1:80", "https": "http://p2:443"}})"},
        SettingsCase{"bypass list separated by commas",
                     {false, std::nullopt, std::string("proxy:8080"), std::string("*.intern;<local>"), std::nullopt},
                     R"({"auto_discovery": false, "auto_config_url": null,
                         "proxies": {"http": "http://proxy:8080", "https": "http://proxy:8080", "no_proxy": "*.intern,<local>"}})"},
        SettingsCase{"auto-config URL, detection flag without registry value",
                     {true, std::string("http://wpad/proxy.pac"), std::nullopt, std::nullopt, std::nullopt},
                     R"({"auto_discovery": true, "auto_config_url": "http://wpad/proxy.pac", "proxies": {}})"},
        SettingsCase{"byte 8 = 9 switches discovery on", {false, std::nullopt, std::nullopt, std::nullopt, connection_settings(9)},
                     R"({"auto_discovery": true, "auto_config_url": null, "proxies": {}})"},
        SettingsCase{"byte 8 = 1 switches it off whatever the flag says",
                     {true, std::nullopt, std::nullopt, std::nullopt, connection_settings(1)},
                     R"({"auto_discovery": false, "auto_config_url": null, "proxies": {}})"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

#ifndef _WIN32
TEST(ProxySettingsPlatformTest, LinuxHasNoUserConfiguration) { EXPECT_EQ(http::get_proxy_settings(), Json::object()); }
#endif

// ---- the bypass test ------------------------------------------------------------------------

struct BypassCase {
    const char* url;
    const char* no_proxy;
    bool bypass;
};

class BypassTest : public ::testing::TestWithParam<BypassCase> {};

TEST_P(BypassTest, MatchesHostsDomainsPortsAndNetworks) {
    EXPECT_EQ(http::should_bypass(GetParam().url, GetParam().no_proxy), GetParam().bypass)
        << GetParam().url << " / " << GetParam().no_proxy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BypassTest,
    ::testing::Values(BypassCase{"http://a.example.com/x", "example.com", true},
                      BypassCase{"http://a.example.com/x", ".example.com", true},
                      BypassCase{"http://example.com/x", ".example.com", true},
                      BypassCase{"http://badexample.com/x", "example.com", false},
                      BypassCase{"http://host:8080/", "host:8080", true},
                      BypassCase{"http://host:8081/", "host:8080", false},
                      BypassCase{"http://10.1.2.3/", "10.0.0.0/8", true},
                      BypassCase{"http://11.1.2.3/", "10.0.0.0/8", false},
                      BypassCase{"http://192.168.1.5/", "192.168.1.5", true},
                      BypassCase{"http://anything/", "*", true},
                      BypassCase{"http://intranet/", "<local>", false},
                      BypassCase{"http://A.Example.COM/", " other.org , example.com ", true},
                      // Windows patterns.
                      BypassCase{"http://a.intern.example/", "*.intern.example", true},
                      BypassCase{"http://a.b.INTERN.example/", "*.intern.example", true},
                      BypassCase{"http://intern.example/", "*.intern.example", false},
                      BypassCase{"http://intern.example.org/", "*.intern.example", false},
                      BypassCase{"http://192.168.7.9/", "192.168.*", true},
                      BypassCase{"http://192.169.7.9/", "192.168.*", false},
                      BypassCase{"http://web01.corp/", "web*.corp", true},
                      BypassCase{"http://db01.corp/", "web*.corp", false}));

// ---- Basic authentication at a proxy --------------------------------------------------------

class CaptureHandler : public log::Handler {
public:
    std::vector<log::Record> records;
    void emit(const log::Record& record) override { records.push_back(record); }
    std::vector<std::string> at(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.level == level) out.push_back(r.message);
        return out;
    }
};

class ProxyAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_shared<CaptureHandler>();
        log::add_handler(capture);
    }
    void TearDown() override { log::remove_handler(capture); }

    const std::string good = http::basic_credentials("alice", "s3cret:x");
    test::TempDir dir;
    test::ScriptedAdapter adapter{dir / "adapter"};
    std::shared_ptr<CaptureHandler> capture;
};

struct ProbeSetup {
    test::ScriptedAdapter& adapter;
    http::TKHTTPAdapter https;
    explicit ProbeSetup(test::ScriptedAdapter& a) : adapter(a), https(3, a, "/none.pem") {}
    http::ProxyProbe probe(const test::TunnelProxy& proxy, int target_port) {
        auto probe = https.connect_probe(proxy.url(), "127.0.0.1:" + std::to_string(target_port), std::nullopt);
        http::ProxyAuth auth(adapter, [this](const std::string& p, const std::string& t, const std::optional<std::string>& a) {
            return https.connect_probe(p, t, a);
        });
        auth.handle_407(probe);
        return probe;
    }
};

TEST_F(ProxyAuthTest, NtlmIsSkippedWithAWarningAndBasicIsAnsweredFromThePrompt) {
    test::LoopbackServer target([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, ""); });
    test::TunnelProxy proxy(good, {"NTLM", "Basic realm=\"squid\""});
    adapter.credential_answers.push_back(Credentials{"alice", "s3cret:x", true});
    ProbeSetup setup(adapter);
    auto probe = setup.probe(proxy, target.port());

    EXPECT_EQ(probe.status, 407);
    EXPECT_EQ(probe.request_headers.at("Proxy-Authorization"), good);
    auto warnings = capture->at(log::Level::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Unsupported proxy authentication scheme: NTLM");
    auto prompts = adapter.of_kind("credentials");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Proxy authentication");
    std::string location = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(prompts[0].message, "The proxy server " + location + " requires credentials.");
    // Verified with a CONNECT carrying the credentials, then stored as the user asked.
    auto connects = proxy.connects();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1].headers.at("Proxy-Authorization"), good);
    EXPECT_EQ(adapter.stored_proxy_credentials.at(location), std::make_pair(std::string("alice"), std::string("s3cret:x")));
}

TEST_F(ProxyAuthTest, StoredCredentialsAreTriedFirstWithoutPrompt) {
    test::LoopbackServer target([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, ""); });
    test::TunnelProxy proxy(good, {"Basic realm=\"x\""});
    std::string location = "127.0.0.1:" + std::to_string(proxy.port());
    adapter.stored_proxy_credentials[location] = {"alice", "s3cret:x"};
    ProbeSetup setup(adapter);
    auto probe = setup.probe(proxy, target.port());
    EXPECT_EQ(probe.request_headers.at("Proxy-Authorization"), good);
    EXPECT_TRUE(adapter.of_kind("credentials").empty());
}

TEST_F(ProxyAuthTest, RefusedCredentialsLeadToANewPromptUntilAccepted) {
    test::LoopbackServer target([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, ""); });
    test::TunnelProxy proxy(good, {"Basic realm=\"x\""});
    std::string location = "127.0.0.1:" + std::to_string(proxy.port());
    adapter.stored_proxy_credentials[location] = {"alice", "old"};
    adapter.credential_answers.push_back(Credentials{"alice", "typo", false});
    adapter.credential_answers.push_back(Credentials{"alice", "s3cret:x", false});
    ProbeSetup setup(adapter);
    auto probe = setup.probe(proxy, target.port());
    EXPECT_EQ(probe.request_headers.at("Proxy-Authorization"), good);
    EXPECT_EQ(adapter.of_kind("credentials").size(), 2u);
    // Not asked to save: the stored (refused) ones stay as they were.
    EXPECT_EQ(adapter.stored_proxy_credentials.at(location).second, "old");
    auto infos = capture->at(log::Level::INFO);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Proxy authentication failed. Invalid credentials."), 2);
}

TEST_F(ProxyAuthTest, CancelledPromptSendsNothingAndStoresNothing) {
    test::LoopbackServer target([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, ""); });
    test::TunnelProxy proxy(good, {"Basic realm=\"x\""});
    adapter.credential_answers.push_back(std::nullopt);
    ProbeSetup setup(adapter);
    auto probe = setup.probe(proxy, target.port());
    EXPECT_EQ(probe.request_headers.count("Proxy-Authorization"), 0u);
    EXPECT_TRUE(adapter.stored_proxy_credentials.empty());
}

TEST_F(ProxyAuthTest, OnlyUnsupportedSchemesGiveNoCredentials) {
    test::LoopbackServer target([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, ""); });
    test::TunnelProxy proxy(good, {"NTLM", "Negotiate"});
    ProbeSetup setup(adapter);
    auto probe = setup.probe(proxy, target.port());
    EXPECT_EQ(probe.request_headers.count("Proxy-Authorization"), 0u);
    EXPECT_EQ(capture->at(log::Level::WARNING).size(), 2u);
    EXPECT_TRUE(adapter.of_kind("credentials").empty());
}

TEST_F(ProxyAuthTest, NoAuthenticationNeeded) {
    test::LoopbackServer target([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, ""); });
    test::TunnelProxy proxy("", {});
    ProbeSetup setup(adapter);
    auto probe = setup.probe(proxy, target.port());
    EXPECT_EQ(probe.status, 200);
    auto infos = capture->at(log::Level::INFO);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "No proxy authentication required."), infos.end());
}

// ---- whole requests through an authenticating tunnel ----------------------------------------
// The HTTPS target is openssl s_server, a Linux process.
#ifndef _WIN32

class ProxyTunnelTest : public ProxyAuthTest {
protected:
    void SetUp() override {
        ProxyAuthTest::SetUp();
        pki = std::make_unique<test::TestPki>(dir / "");
        ASSERT_TRUE(pki->ok());
        adapter.settings_values.user["SSLDisableCertStore"] = std::string("1");
    }
    std::unique_ptr<test::TestPki> pki;
};

TEST_F(ProxyTunnelTest, HttpsThroughAProxyAsksOnceAndReusesTheCredentials) {
    test::TlsServer server(*pki, "server");
    ASSERT_TRUE(server.ready());
    test::TunnelProxy proxy(good, {"Basic realm=\"x\""});
    adapter.proxy_settings_value = Json{{"proxies", {{"https", proxy.url()}}}};
    adapter.credential_answers.push_back(Credentials{"alice", "s3cret:x", true});
    WebDAVClient client(adapter, WebDAVClientOptions{nullptr, pki->ca()});
    ClientResult first = client.get(server.url() + "a");
    EXPECT_EQ(first.status, 200) << first.reason;
    ClientResult second = client.get(server.url() + "b");
    EXPECT_EQ(second.status, 200) << second.reason;
    EXPECT_EQ(adapter.of_kind("credentials").size(), 1u);
    // Every tunnel that carried traffic was opened with the credentials.
    for (const auto& c : proxy.connects()) {
        if (c.headers.count("Proxy-Authorization")) {
            EXPECT_EQ(c.headers.at("Proxy-Authorization"), good);
        }
    }
    EXPECT_EQ(proxy.connects().back().headers.at("Proxy-Authorization"), good);
}

TEST_F(ProxyTunnelTest, CredentialsInTheProxyUrlNeedNoPrompt) {
    test::TlsServer server(*pki, "server");
    ASSERT_TRUE(server.ready());
    test::TunnelProxy proxy(good, {"Basic realm=\"x\""});
    std::string with_user = "http://alice:s3cret%3Ax@127.0.0.1:" + std::to_string(proxy.port());
    adapter.proxy_settings_value = Json{{"proxies", {{"https", with_user}}}};
    WebDAVClient client(adapter, WebDAVClientOptions{nullptr, pki->ca()});
    ClientResult r = client.get(server.url());
    EXPECT_EQ(r.status, 200) << r.reason;
    EXPECT_TRUE(adapter.of_kind("credentials").empty());
    for (const auto& record : capture->records) EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
}

TEST_F(ProxyTunnelTest, CancelledPromptMakesTheRequestATransportFailure) {
    test::TlsServer server(*pki, "server");
    ASSERT_TRUE(server.ready());
    test::TunnelProxy proxy(good, {"Basic realm=\"x\""});
    adapter.proxy_settings_value = Json{{"proxies", {{"https", proxy.url()}}}};
    adapter.credential_answers.push_back(std::nullopt);
    WebDAVClient client(adapter, WebDAVClientOptions{nullptr, pki->ca()});
    ClientResult r = client.get(server.url());
    EXPECT_FALSE(r.status.has_value());
    EXPECT_NE(r.reason.find("407"), std::string::npos) << r.reason;
}

TEST_F(ProxyTunnelTest, UnreachableProxyIsATransportFailure) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", "http://127.0.0.1:" + std::to_string(test::unused_port())}}}};
    WebDAVClient client(adapter, WebDAVClientOptions{nullptr, pki->ca()});
    ClientResult r = client.get("https://localhost:1/");
    EXPECT_FALSE(r.status.has_value());
    EXPECT_TRUE(adapter.of_kind("credentials").empty());
}

#endif

}  // namespace
}  // namespace tessark
