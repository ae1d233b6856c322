// PAC scripts: evaluation with the standard helper functions, scripts that must be refused, the
// download rules (content types) and the client in PAC mode sending through the chosen proxy.
#include <gtest/gtest.h>

#include "support/scripted_adapter.h"
#include "tessark/http/pac.h"
#include "tessark/webdav.h"
#include "unit/net/http_test_server.h"

namespace tessark {
namespace {

using http::PacScript;

std::string eval(const std::string& body, const std::string& url = "http://www.example.com/x",
                 const std::string& host = "www.example.com") {
    auto script = PacScript::parse("function FindProxyForURL(url, host) { " + body + " }");
    if (!script) return "<no script>";
    return script->find_proxy_for_url(url, host).value_or("<failed>");
}

struct HelperCase {
    const char* expression;
    const char* expected;
};

class PacHelperTest : public ::testing::TestWithParam<HelperCase> {};

TEST_P(PacHelperTest, StandardFunctions) {
    EXPECT_EQ(eval(std::string("return String(") + GetParam().expression + ");"), GetParam().expected)
        << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacHelperTest,
    ::testing::Values(HelperCase{"isPlainHostName('intranet')", "true"},
                      HelperCase{"isPlainHostName('www.example.com')", "false"},
                      HelperCase{"dnsDomainIs('www.example.com', '.example.com')", "true"},
                      HelperCase{"dnsDomainIs('www.example.org', '.example.com')", "false"},
                      HelperCase{"localHostOrDomainIs('www', 'www.example.com')", "true"},
                      HelperCase{"localHostOrDomainIs('www.example.org', 'www.example.com')", "false"},
                      HelperCase{"shExpMatch('http://a.example.com/x', '*.example.com/*')", "true"},
                      HelperCase{"shExpMatch('a.b', 'a?b')", "true"},
                      HelperCase{"shExpMatch('axxb', 'a.b')", "false"},
                      HelperCase{"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
                      HelperCase{"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
                      HelperCase{"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
                      HelperCase{"dnsResolve('localhost')", "127.0.0.1"},
                      HelperCase{"isResolvable('localhost')", "true"},
                      HelperCase{"dnsDomainLevels('a.b.c')", "2"},
                      HelperCase{"typeof myIpAddress()", "string"},
                      HelperCase{"weekdayRange('SUN', 'SAT')", "true"},
                      HelperCase{"timeRange(0, 24)", "true"},
                      HelperCase{"dateRange('JAN', 'DEC')", "true"},
                      HelperCase{"convert_addr('1.2.3.4')", "16909060"}));

TEST(PacScriptTest, ScriptsThatCannotBeUsedAreRefused) {
    EXPECT_EQ(PacScript::parse("function FindProxyForURL(url, host) { return 'DIRECT'"), nullptr);  // syntax
    EXPECT_EQ(PacScript::parse("function Other() { return 'DIRECT'; }"), nullptr);
    EXPECT_EQ(PacScript::parse("throw new Error('no');"), nullptr);
    EXPECT_EQ(PacScript::parse("<html><body>Login required</body></html>"), nullptr);
    EXPECT_NE(PacScript::parse("function FindProxyForURL(u, h) { return 'DIRECT'; }"), nullptr);
}

TEST(PacScriptTest, FailingFunctionGivesNoAnswer) {
    auto script = PacScript::parse("function FindProxyForURL(u, h) { return undefinedThing.x; }");
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->find_proxy_for_url("http://a/", "a").has_value());
    http::PacResolver resolver(std::move(script));
    EXPECT_EQ(resolver.proxies_for("http://a/"), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(PacScriptTest, ResultListsBecomeProxyUrls) {
    using V = std::vector<std::optional<std::string>>;
    EXPECT_EQ(http::parse_pac_result("PROXY p:3128; DIRECT"), (V{"http://p:3128", std::nullopt}));
    EXPECT_EQ(http::parse_pac_result("proxy a:1;SOCKS b:2 ; HTTPS c:3;SOCKS4 d:4"),
              (V{"http://a:1", "socks5://b:2", "https://c:3", "socks4://d:4"}));
    EXPECT_EQ(http::parse_pac_result(""), (V{std::nullopt}));
    EXPECT_EQ(http::parse_pac_result("BOGUS x"), (V{std::nullopt}));
}

TEST(PacScriptTest, WpadAddressesWalkUpTheDomain) {
    EXPECT_EQ(http::wpad_urls("pc1.dept.example.com"),
              (std::vector<std::string>{"http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat"}));
    EXPECT_TRUE(http::wpad_urls("pc1").empty());
    EXPECT_TRUE(http::wpad_urls("pc1.local").empty());
}

TEST(PacScriptTest, ConfiguredUrlIsTheOnlyCandidate) {
    std::vector<std::string> asked;
    auto fetch = [&](const std::string& url) -> std::optional<std::string> {
        asked.push_back(url);
        return std::nullopt;
    };
    EXPECT_EQ(http::get_pac(std::string("http://127.0.0.1:1/p.pac"), true, fetch), nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"http://127.0.0.1:1/p.pac"}));
    asked.clear();
    EXPECT_EQ(http::get_pac(std::nullopt, false, fetch), nullptr);
    EXPECT_TRUE(asked.empty());
}

struct ContentTypeCase {
    const char* content_type;
    bool accepted;
};

class PacDownloadTest : public ::testing::TestWithParam<ContentTypeCase> {};

TEST_P(PacDownloadTest, AcceptsOnlyScriptContentTypes) {
    std::string script = "function FindProxyForURL(u, h) { return 'DIRECT'; }";
    test::LoopbackServer server([&](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", GetParam().content_type}}, script);
    });
    auto fetched = http::fetch_pac(server.url("/proxy.pac"));
    EXPECT_EQ(fetched.has_value(), GetParam().accepted) << GetParam().content_type;
    if (fetched) {
        EXPECT_EQ(*fetched, script);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacDownloadTest,
                         ::testing::Values(ContentTypeCase{"application/x-ns-proxy-autoconfig", true},
                                           ContentTypeCase{"application/x-javascript-config", true},
                                           ContentTypeCase{"text/plain; charset=utf-8", true},
                                           ContentTypeCase{"text/html", true},
                                           ContentTypeCase{"application/javascript", false},
                                           ContentTypeCase{"application/octet-stream", false}));

TEST(PacDownloadTest, ErrorStatusIsNoScript) {
    test::LoopbackServer server([](const test::ReceivedRequest&) {
        return test::http_response(404, "Not Found", {{"Content-Type", "text/plain"}}, "function FindProxyForURL(){}");
    });
    EXPECT_FALSE(http::fetch_pac(server.url("/proxy.pac")).has_value());
}

// ---- the client in PAC mode -----------------------------------------------------------------

TEST(PacClientTest, RequestsGoThroughTheProxyTheScriptChooses) {
    test::LoopbackServer proxy([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "proxied"); });
    test::LoopbackServer direct([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "direct"); });
    std::string script = "function FindProxyForURL(url, host) {\n"
                         "  if (isPlainHostName(host) || host == '127.0.0.1') return 'DIRECT';\n"
                         "  return 'PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "; DIRECT';\n}";
    test::LoopbackServer pac_server([&](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script);
    });
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir / "a");
    adapter.proxy_settings_value = Json{{"auto_config_url", pac_server.url("/proxy.pac")}, {"auto_discovery", false},
                                        {"proxies", {{"http", "http://127.0.0.1:1"}}}};
    WebDAVClient client(adapter);
    EXPECT_TRUE(client.pac_mode());
    EXPECT_FALSE(client.proxies_for_url("http://docs.example.invalid/").has_value());
    EXPECT_FALSE(client.proxies_for_url("http://intranet/").has_value());
    EXPECT_EQ(client.get("http://docs.example.invalid/file").text, "proxied");
    EXPECT_EQ(proxy.requests().at(0).target, "http://docs.example.invalid/file");
    EXPECT_EQ(client.get(direct.url("/d")).text, "direct");
}

TEST(PacClientTest, UnreachableProxyFallsBackToTheNextEntry) {
    test::LoopbackServer direct([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "direct"); });
    std::string script = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                         std::to_string(test::unused_port()) + "; DIRECT'; }";
    test::LoopbackServer pac_server([&](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", "text/plain"}}, script);
    });
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir / "a");
    adapter.proxy_settings_value = Json{{"auto_config_url", pac_server.url("/p.pac")}};
    WebDAVClient client(adapter);
    EXPECT_EQ(client.get(direct.url()).text, "direct");
}

TEST(PacClientTest, UnparseableScriptMeansExplicitProxyMode) {
    test::LoopbackServer pac_server([](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", "text/html"}}, "<html>captive portal</html>");
    });
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir / "a");
    adapter.proxy_settings_value = Json{{"auto_config_url", pac_server.url("/p.pac")},
                                        {"proxies", {{"http", "http://proxy.example:3128"}}}};
    WebDAVClient client(adapter);
    EXPECT_FALSE(client.pac_mode());
    auto map = client.proxies_for_url("http://server.example/");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("http"), "http://proxy.example:3128");
}

}  // namespace
}  // namespace tessark
