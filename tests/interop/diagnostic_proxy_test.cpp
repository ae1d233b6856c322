// The connection checks of the diagnostic report through squid with Basic authentication: the
// proxy decision from explicit settings, a bypass list and a PAC script served locally, the TLS
// check through the tunnel, and the reachability check; without stored credentials the checks
// ask nobody and report the proxy's refusal.
#include <gtest/gtest.h>

#include "interop/interop_servers.h"
#include "support/scripted_adapter.h"
#include "tessark/net/connection_check.h"

namespace tessark {
namespace {

// Each test gets its own squid proxy that admits only alice with password "pa55:word", a test PKI
// and a TLS server whose certificate that PKI signed, all in one temporary folder. The test then
// fills in the adapter's proxy settings, stored credentials or queued answers, and calls check.
class DiagnosticProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        squid = std::make_unique<test::SquidProxy>(dir / "squid", "alice", "pa55:word");
        ASSERT_TRUE(squid->ready()) << squid->log();
        pki = std::make_unique<test::TestPki>(dir.path());
        ASSERT_TRUE(pki->ok());
        tls = std::make_unique<test::TlsServer>(*pki, "server");
        ASSERT_TRUE(tls->ready());
        // The tests expect http::SHIPPED_ROOTS as the store that accepted the server; they rely on
        // this user setting together with the test CA passed as the shipped roots file in check.
        adapter.settings_values.user["SSLDisableCertStore"] = std::string("1");
    }
    // Passes the test CA as the shipped roots file, so the TLS server's chain can only verify
    // through that file.
    ConnectionReport check(const std::string& url) {
        ConnectionCheckOptions options;
        options.shipped_roots_file = pki->ca();
        return check_connection(adapter, url, options);
    }
    // The proxy as host:port. The stored credentials are keyed by this form, and the PAC script
    // answers with it.
    std::string location() const { return "127.0.0.1:" + std::to_string(squid->port()); }
    // True when squid logged a CONNECT to the TLS server's port, which shows the check went
    // through the proxy and not direct. The server's URL uses the name localhost, so the log line
    // reads "CONNECT localhost:<port>".
    bool tunnelled() const {
        return squid->access_log().find("CONNECT localhost:" + std::to_string(tls->port())) != std::string::npos;
    }

    test::TempDir dir;
    test::ScriptedAdapter adapter{dir / "adapter"};
    std::unique_ptr<test::SquidProxy> squid;
    std::unique_ptr<test::TestPki> pki;
    std::unique_ptr<test::TlsServer> tls;
};

// Credentials stored under location() let the check answer squid's 407, so the TLS handshake and
// the request both run inside the CONNECT tunnel.
TEST_F(DiagnosticProxyTest, StoredCredentialsOpenTheTunnelForTheTlsCheckAndTheRequest) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}}}};
    adapter.stored_proxy_credentials[location()] = {"alice", "pa55:word"};
    ConnectionReport report = check(tls->url());

    EXPECT_FALSE(report.proxy.pac);
    EXPECT_EQ(report.proxy.proxy(), squid->url());
    EXPECT_EQ(report.proxy.summary(), "through " + squid->url() + " (explicit proxy settings)");
    EXPECT_TRUE(report.tls.handshake) << report.tls.error;
    EXPECT_EQ(report.tls.accepted_by(), http::SHIPPED_ROOTS) << report.tls.summary();
    ASSERT_EQ(report.tls.chain.size(), 1u);
    EXPECT_NE(report.tls.chain[0].issuer.find("Tessark Test CA"), std::string::npos) << report.tls.chain[0].issuer;
    EXPECT_TRUE(report.reachability.reachable) << report.reachability.detail;
    EXPECT_EQ(report.reachability.status, 200);
    EXPECT_TRUE(tunnelled()) << squid->access_log();
    // The stored pair was used without asking: the adapter recorded no credentials prompt.
    EXPECT_TRUE(adapter.of_kind("credentials").empty());
}

TEST_F(DiagnosticProxyTest, WithoutStoredCredentialsNobodyIsAskedAndTheRefusalIsTheOutcome) {
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}}}};
    // An answer is queued but must stay unused. The check neither asks for credentials nor stores
    // any, so squid's 407 becomes the outcome of both the TLS and the reachability checks.
    adapter.credential_answers.push_back(Credentials{"alice", "pa55:word", true});
    ConnectionReport report = check(tls->url());

    EXPECT_TRUE(adapter.of_kind("credentials").empty());
    EXPECT_TRUE(adapter.stored_proxy_credentials.empty());
    EXPECT_FALSE(report.tls.handshake);
    EXPECT_NE(report.tls.error.find("407"), std::string::npos) << report.tls.error;
    EXPECT_FALSE(report.reachability.reachable);
    EXPECT_EQ(report.reachability.summary().rfind("not reachable: ", 0), 0u) << report.reachability.summary();
}

TEST_F(DiagnosticProxyTest, CredentialsInTheProxyAddressWorkAndStayOutOfTheReport) {
    // The password's ":" is percent-encoded as "%3A", so the userinfo decodes to "pa55:word".
    const std::string proxy = "http://alice:pa55%3Aword@" + location();
    adapter.proxy_settings_value = Json{{"proxies", {{"https", proxy}}}};
    ConnectionReport report = check(tls->url());

    EXPECT_EQ(report.tls.accepted_by(), http::SHIPPED_ROOTS) << report.tls.summary();
    EXPECT_TRUE(report.reachability.reachable) << report.reachability.detail;
    const std::string shown = report.to_json().dump() + report.proxy.summary();
    EXPECT_EQ(shown.find("pa55"), std::string::npos) << shown;
    EXPECT_NE(shown.find("http://***@" + location()), std::string::npos) << shown;
}

TEST_F(DiagnosticProxyTest, AnAddressOnTheBypassListGoesDirect) {
    // "localhost", the TLS server's host, is on the list, so the https proxy is skipped and squid
    // never sees a CONNECT.
    adapter.proxy_settings_value = Json{{"proxies", {{"https", squid->url()}, {"no_proxy", "intranet.example,localhost"}}}};
    ConnectionReport report = check(tls->url());

    EXPECT_TRUE(report.proxy.bypassed);
    EXPECT_FALSE(report.proxy.proxy());
    EXPECT_EQ(report.proxy.summary(), "direct (on the bypass list \"intranet.example,localhost\")");
    EXPECT_EQ(report.tls.accepted_by(), http::SHIPPED_ROOTS);
    EXPECT_TRUE(report.reachability.reachable) << report.reachability.detail;
    EXPECT_FALSE(tunnelled());
}

// The script proxies every https URL through squid and sends everything else DIRECT. It is served
// by a local server with the PAC content type.
TEST_F(DiagnosticProxyTest, APacScriptDecidesAndTheReportShowsItAndItsAnswer) {
    const std::string script = "function FindProxyForURL(url, host) {\n"
                               "  if (shExpMatch(url, 'https:*')) return 'PROXY " + location() + "';\n"
                               "  return 'DIRECT';\n}\n";
    test::LoopbackServer pac([&](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script);
    });
    // Discovery is off and one PAC URL is given, and the test expects exactly one attempt. The
    // explicit https proxy points at an unreachable address, so the check can only succeed if the
    // PAC answer was used instead.
    adapter.proxy_settings_value = Json{{"auto_config_url", pac.url("/proxy.pac")}, {"auto_discovery", false},
                                        {"proxies", {{"https", "http://unused.example:1"}}}};
    adapter.stored_proxy_credentials[location()] = {"alice", "pa55:word"};
    ConnectionReport report = check(tls->url());

    EXPECT_TRUE(report.proxy.pac);
    ASSERT_EQ(report.proxy.pac_attempts.size(), 1u);
    EXPECT_EQ(report.proxy.pac_attempts[0].url, pac.url("/proxy.pac"));
    EXPECT_TRUE(report.proxy.pac_attempts[0].found);
    EXPECT_EQ(report.proxy.pac_script, script);
    EXPECT_EQ(report.proxy.pac_answer, "PROXY " + location());
    // The PAC answer "PROXY host:port" becomes a proxy URL with the http scheme.
    EXPECT_EQ(report.proxy.proxy(), "http://" + location());
    EXPECT_EQ(report.tls.accepted_by(), http::SHIPPED_ROOTS) << report.tls.summary();
    EXPECT_TRUE(report.reachability.reachable) << report.reachability.detail;
    EXPECT_TRUE(tunnelled()) << squid->access_log();

    // The same script sends plain HTTP direct.
    test::LoopbackServer origin([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "origin"); });
    // A plain http origin: the script answers DIRECT and there is no TLS check to make.
    ConnectionReport plain = check(origin.url("/"));
    EXPECT_EQ(plain.proxy.pac_answer, "DIRECT");
    EXPECT_FALSE(plain.proxy.proxy());
    EXPECT_FALSE(plain.tls.applicable);
    EXPECT_TRUE(plain.reachability.reachable) << plain.reachability.detail;
}

TEST_F(DiagnosticProxyTest, AMissingPacScriptFallsBackToTheExplicitProxies) {
    // A 404 counts as no script: the attempt is recorded as not found, pac stays false, and the
    // explicit proxies decide. The summary then names both facts.
    test::LoopbackServer pac([](const test::ReceivedRequest&) { return test::http_response(404, "Not Found", {}, ""); });
    adapter.proxy_settings_value = Json{{"auto_config_url", pac.url("/proxy.pac")}, {"proxies", {{"https", squid->url()}}}};
    adapter.stored_proxy_credentials[location()] = {"alice", "pa55:word"};
    ConnectionReport report = check(tls->url());

    EXPECT_FALSE(report.proxy.pac);
    ASSERT_EQ(report.proxy.pac_attempts.size(), 1u);
    EXPECT_FALSE(report.proxy.pac_attempts[0].found);
    EXPECT_EQ(report.proxy.summary(), "through " + squid->url() + " (no PAC script found; explicit proxy settings)");
    EXPECT_TRUE(report.reachability.reachable) << report.reachability.detail;
}

}  // namespace
}  // namespace tessark
