// PAC scripts: evaluation with the standard helper functions, scripts that must be refused, the
// download rules (content types) and the client in PAC mode sending through the chosen proxy.
#include <gtest/gtest.h>

#include <memory>

#include "support/scripted_adapter.h"
#include "tessark/base/clock.h"
#include "tessark/net/http/pac.h"
#include "tessark/base/log.h"
#include "tessark/net/webdav.h"
#include "unit/net/http_test_server.h"

namespace tessark {
namespace {

using http::PacScript;

// Parses the body as the inside of a FindProxyForURL(url, host) function and runs it once,
// returning "<no script>" when parse refuses the text and "<failed>" when the call gives no value.
// These two markers keep a refused script apart from a failing call, and both apart from any real
// answer.
std::string eval(const std::string& body, const std::string& url = "http://www.example.com/x",
                 const std::string& host = "www.example.com") {
    auto script = PacScript::parse("function FindProxyForURL(url, host) { " + body + " }");
    if (!script) return "<no script>";
    return script->find_proxy_for_url(url, host).value_or("<failed>");
}

// One helper check: a script expression, and the text that String() should turn its value into.
struct HelperCase {
    const char* expression;
    const char* expected;
};

class PacHelperTest : public ::testing::TestWithParam<HelperCase> {};

TEST_P(PacHelperTest, StandardFunctions) {
    EXPECT_EQ(eval(std::string("return String(") + GetParam().expression + ");"), GetParam().expected)
        << GetParam().expression;
}

// shExpMatch treats '?' as any one character and '.' as a literal dot, so 'axxb' does not match
// 'a.b'. dnsDomainLevels counts dots, so 'a.b.c' gives 2. isInNet resolves a name such as
// 'localhost' before applying the mask. The date and time checks use full ranges, so they hold on
// any day. myIpAddress is only type-checked because its value depends on the machine.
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

// Four texts are refused: a function missing its closing brace, a script with no FindProxyForURL,
// top-level code that throws, and an HTML page. Only the last text, a well-formed FindProxyForURL,
// is accepted.
TEST(PacScriptTest, ScriptsThatCannotBeUsedAreRefused) {
    EXPECT_EQ(PacScript::parse("function FindProxyForURL(url, host) { return 'DIRECT'"), nullptr);  // syntax
    EXPECT_EQ(PacScript::parse("function Other() { return 'DIRECT'; }"), nullptr);
    EXPECT_EQ(PacScript::parse("throw new Error('no');"), nullptr);
    EXPECT_EQ(PacScript::parse("<html><body>Login required</body></html>"), nullptr);
    EXPECT_NE(PacScript::parse("function FindProxyForURL(u, h) { return 'DIRECT'; }"), nullptr);
}

// A script can parse and still throw on every call. The call then returns an empty optional, and
// PacResolver turns that into a list holding one nullopt, which means direct.
TEST(PacScriptTest, FailingFunctionGivesNoAnswer) {
    auto script = PacScript::parse("function FindProxyForURL(u, h) { return undefinedThing.x; }");
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->find_proxy_for_url("http://a/", "a").has_value());
    http::PacResolver resolver(std::move(script));
    EXPECT_EQ(resolver.proxies_for("http://a/"), (std::vector<std::optional<std::string>>{std::nullopt}));
}

// ---- bounds of an evaluation ----------------------------------------------------------------

// A clock whose monotonic time moves one second each time it is read, so a script that runs
// on reaches any time limit after a few of the engine's checks, without waiting.
class SteppingClock : public Clock {
public:
    // now() and monotonic() advance the same counter, so a read of either one moves both clocks
    // forward.
    double now() const override { return 1.7e9 + step(); }
    double monotonic() const override { return step(); }
    // The counter is mutable so the const clock methods can bump it. It is public so tests can
    // compare it before and after a call and bound how many time checks the engine made.
    mutable int reads = 0;

private:
    // Pre-increment: the first read returns 1, the second 2, and so on. A 3-second limit is
    // therefore passed after a few reads.
    double step() const { return ++reads; }
};

// A clock that never moves: only the memory limit can stop a script.
class FrozenClock : public Clock {
public:
    // Both times are fixed, so elapsed time stays zero and no time limit can ever fire.
    double now() const override { return 1.7e9; }
    double monotonic() const override { return 100.0; }
};

// Keeps only WARNING messages, dropping every other level, so tests can look for the limit
// messages.
class WarningCapture : public log::Handler {
public:
    std::vector<std::string> warnings;
    void emit(const log::Record& record) override {
        if (record.level == log::Level::WARNING) warnings.push_back(record.message);
    }
    // Matches a substring of any captured warning, so a test can check part of a longer message.
    bool contains(const std::string& part) const {
        for (const auto& w : warnings)
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
};

class PacLimitsTest : public ::testing::Test {
protected:
    // Each test gets a fresh capture, registered here. Removing it in TearDown stops later tests'
    // warnings from reaching this object.
    void SetUp() override { log::add_handler(capture); }
    void TearDown() override { log::remove_handler(capture); }
    // Builds PacLimits from a raw pointer to the caller's clock. The clock must outlive every
    // evaluation, so tests declare it before the script. The default of 3 seconds is the figure
    // the warnings below quote.
    http::PacLimits limits(const Clock& clock, double seconds = 3.0,
                           std::size_t memory = http::PacLimits::DEFAULT_MEMORY_LIMIT_BYTES) {
        http::PacLimits l;
        l.clock = &clock;
        l.time_limit_seconds = seconds;
        l.memory_limit_bytes = memory;
        return l;
    }
    std::shared_ptr<WarningCapture> capture = std::make_shared<WarningCapture>();
};

// Parsing runs the top-level code, so a top-level loop uses up the time limit during parse. The
// result is a null script plus a warning.
TEST_F(PacLimitsTest, TopLevelThatNeverEndsIsNoScript) {
    SteppingClock clock;
    auto script = PacScript::parse("function FindProxyForURL(u, h) { return 'DIRECT'; }\nwhile (true) {}", limits(clock));
    EXPECT_EQ(script, nullptr);
    EXPECT_TRUE(capture->contains("PAC script did not finish within 3 seconds")) << ::testing::PrintToString(capture->warnings);
}

// Every branch but the last tries to outrun the limit. It may loop outright, hide the loop inside
// try/catch or try/finally, or return an object whose toString loops.
TEST_F(PacLimitsTest, FindProxyForURLThatNeverReturnsIsStoppedAndTheScriptStaysUsable) {
    SteppingClock clock;
    auto script = PacScript::parse(
        "function FindProxyForURL(url, host) {\n"
        "  if (host == 'loop') { while (true) {} }\n"
        "  if (host == 'catch') { try { for (;;) {} } catch (e) { return 'PROXY caught:1'; } }\n"
        "  if (host == 'finally') { try { for (;;) {} } finally { return 'PROXY finally:1'; } }\n"
        "  if (host == 'tostring') { return { toString: function () { for (;;) {} } }; }\n"
        "  return 'PROXY p:3128';\n"
        "}",
        limits(clock));
    ASSERT_NE(script, nullptr);
    // The time-out cannot be caught by the script, and an answer whose conversion to text runs
    // on is stopped as well.
    for (const char* host : {"loop", "catch", "finally", "tostring"}) {
        int before = clock.reads;
        EXPECT_FALSE(script->find_proxy_for_url(std::string("http://") + host + "/", host).has_value()) << host;
        // At one second per read and a 3-second limit, stopping at the first checks past the limit
        // takes only a handful of reads. Twenty leaves room without allowing a long run-on.
        EXPECT_LT(clock.reads - before, 20) << host;  // stopped at the first checks past the limit
    }
    EXPECT_TRUE(capture->contains("PAC FindProxyForURL did not finish within 3 seconds; the request goes direct."));
    // The engine is unwound cleanly: the next evaluation has its full time again.
    EXPECT_EQ(script->find_proxy_for_url("http://ok/", "ok"), "PROXY p:3128");
    // PacResolver turns the script's text into proxy URLs, and a timed-out call into the single
    // nullopt entry, meaning direct.
    http::PacResolver resolver(std::move(script));
    EXPECT_EQ(resolver.proxies_for("http://loop/x"), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(resolver.proxies_for("http://ok/x"), (std::vector<std::optional<std::string>>{"http://p:3128"}));
}

// The engine looks at the time only every few hundred thousand instructions; a loop around a
// slow built-in function does far fewer, so the time limit must also reach the built-ins.
TEST_F(PacLimitsTest, TimeSpentInBuiltInFunctionsCounts) {
    // Each join builds a 100000-character string. Three hundred rounds of it pass few engine
    // instructions, so only time checks inside the built-in can stop the call.
    SteppingClock clock;
    auto script = PacScript::parse(
        "function FindProxyForURL(url, host) {\n"
        "  var s;\n"
        "  for (var i = 0; i < 300; i++) s = new Array(100000).join('x');\n"
        "  return 'PROXY p:' + i;\n"
        "}",
        limits(clock));
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->find_proxy_for_url("http://slow/", "slow").has_value());
    EXPECT_TRUE(capture->contains("PAC FindProxyForURL did not finish within 3 seconds")) << ::testing::PrintToString(capture->warnings);
}

// Built-in work below the size at which allocations look at the clock: only the engine's own
// checks between instructions can stop it, so they must come every few thousand instructions.
// Each check here reads the clock once and the clock moves one second a read, so the script is
// stopped a few checks after its start; the count it leaves shows how far it got. Checks every
// 262,144 instructions let such a loop run tens of thousands of rounds (seconds, in a real
// clock's time, for each check).
TEST_F(PacLimitsTest, LoopAroundSmallBuiltInWorkIsStoppedSoon) {
    // rounds is a top-level variable, so it keeps its value after the looping call is stopped. The
    // 'count' call then reads how far the loop got.
    SteppingClock clock;
    auto script = PacScript::parse(
        "var rounds = 0;\n"
        "function FindProxyForURL(url, host) {\n"
        "  if (host == 'count') return 'PROXY rounds:' + rounds;\n"
        "  var kept = [];\n"
        "  for (;;) { kept.push(new Array(10000).join('x')); rounds++; }\n"
        "}",
        limits(clock));
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->find_proxy_for_url("http://slow/", "slow").has_value());
    auto count = script->find_proxy_for_url("http://count/", "count");
    ASSERT_TRUE(count.has_value());
    // rfind with position 0 tests for the prefix. The prefix "PROXY rounds:" is 13 characters,
    // which is why substr(13) leaves just the number.
    ASSERT_EQ(count->rfind("PROXY rounds:", 0), 0u) << *count;
    const long rounds = std::stol(count->substr(13));
    EXPECT_GT(rounds, 0);
    EXPECT_LT(rounds, 1000) << "the engine looked at the clock too seldom";
}

TEST_F(PacLimitsTest, LongButFiniteWorkWithinTheLimitIsAnswered) {
    // A real clock with a 60-second limit. The 200000-step sum must finish and reach the 'DIRECT'
    // branch, since x grows past 0.
    SystemClock clock;
    auto script = PacScript::parse(
        "function FindProxyForURL(url, host) { var x = 0; for (var i = 0; i < 200000; i++) x += i; "
        "return x > 0 ? 'DIRECT' : 'PROXY never:1'; }",
        limits(clock, 60.0));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->find_proxy_for_url("http://a/", "a"), "DIRECT");
}

// The frozen clock leaves memory as the only limit. The hog doubles 'x' sixteen times, from 1 to
// 65536 characters, then pushes distinct strings until the 16 MiB limit stops it.
TEST_F(PacLimitsTest, ScriptThatEatsMemoryIsStoppedByTheMemoryLimit) {
    FrozenClock clock;
    const std::size_t limit = 16u * 1024u * 1024u;
    const char* hog = "var s = 'x'; while (s.length < 65536) s += s; var hoard = []; for (;;) hoard.push(s + hoard.length);";
    EXPECT_EQ(PacScript::parse(hog, limits(clock, 3.0, limit)), nullptr);
    // When the memory limit is hit at top level, the failure is reported with the same "cannot be
    // parsed" warning.
    EXPECT_TRUE(capture->contains("PAC script cannot be parsed")) << ::testing::PrintToString(capture->warnings);

    auto script = PacScript::parse(std::string("function FindProxyForURL(url, host) { if (host == 'hog') { ") + hog +
                                       " } return 'DIRECT'; }",
                                   limits(clock, 3.0, limit));
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->find_proxy_for_url("http://hog/", "hog").has_value());
    // What the failed call held is garbage now; the script goes on answering.
    EXPECT_EQ(script->find_proxy_for_url("http://ok/", "ok"), "DIRECT");
}

// The PAC script parses because its loop sits inside the function, so the client is in PAC mode.
// The stepping clock passed in through the options then times out each call, and the request falls
// back to direct.
TEST_F(PacLimitsTest, ClientSendsDirectlyWhenTheScriptRunsAway) {
    test::LoopbackServer direct([](const test::ReceivedRequest&) { return test::http_response(200, "OK", {}, "direct"); });
    std::string script = "function FindProxyForURL(url, host) { while (true) {} }";
    test::LoopbackServer pac_server([&](const test::ReceivedRequest&) {
        return test::http_response(200, "OK", {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script);
    });
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir / "a");
    adapter.proxy_settings_value = Json{{"auto_config_url", pac_server.url("/p.pac")}};
    SteppingClock clock;
    WebDAVClientOptions options;
    options.clock = &clock;
    WebDAVClient client(adapter, options);
    ASSERT_TRUE(client.pac_mode());
    EXPECT_EQ(client.get(direct.url("/d")).text, "direct");
    EXPECT_TRUE(capture->contains("the request goes direct"));
}

// The host in the URL is mixed case. The proxy the resolver reports shows that the script saw
// 'docs.example.com', so the host is lower-cased before the call.
TEST(PacScriptTest, HostNameReachesTheScriptInLowerCase) {
    auto script = PacScript::parse("function FindProxyForURL(url, host) { return host == 'docs.example.com' ? "
                                   "'PROXY lower:1' : 'PROXY other:1'; }");
    ASSERT_NE(script, nullptr);
    http::PacResolver resolver(std::move(script));
    EXPECT_EQ(resolver.proxies_for("http://Docs.Example.COM/x"), (std::vector<std::optional<std::string>>{"http://lower:1"}));
}

// Keywords are matched regardless of case, and spaces around ';' are tolerated. SOCKS maps to
// socks5, SOCKS4 to socks4, HTTPS to https, and DIRECT to nullopt.
TEST(PacScriptTest, ResultListsBecomeProxyUrls) {
    using V = std::vector<std::optional<std::string>>;
    EXPECT_EQ(http::parse_pac_result("PROXY p:3128; DIRECT"), (V{"http://p:3128", std::nullopt}));
    EXPECT_EQ(http::parse_pac_result("proxy a:1;SOCKS b:2 ; HTTPS c:3;SOCKS4 d:4"),
              (V{"http://a:1", "socks5://b:2", "https://c:3", "socks4://d:4"}));
    // Both empty and unknown results fall back to a single direct entry rather than an empty list.
    EXPECT_EQ(http::parse_pac_result(""), (V{std::nullopt}));
    EXPECT_EQ(http::parse_pac_result("BOGUS x"), (V{std::nullopt}));
}

// The candidates drop the first label and then walk up, stopping while at least two labels remain
// after "wpad.". That is why "pc1" and "pc1.local" give none.
TEST(PacScriptTest, WpadAddressesWalkUpTheDomain) {
    EXPECT_EQ(http::wpad_urls("pc1.dept.example.com"),
              (std::vector<std::string>{"http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat"}));
    EXPECT_TRUE(http::wpad_urls("pc1").empty());
    EXPECT_TRUE(http::wpad_urls("pc1.local").empty());
}

// fetch only records the address and fails, so no network is used. With an address given, only
// that address is tried, even though the second argument is true. With no address and false, fetch
// is never called.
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

// The server sends the same script under each content type. The table below fixes which types
// fetch_pac accepts, and only those return the unchanged body.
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

// The script is padded with a comment to exactly the bound and one byte past it. The "- 3"
// accounts for the "//" and the final "\n": function.size() + 2 + n + 1 == size.
TEST(PacDownloadTest, AScriptLongerThanTheBoundIsNoScript) {
    const std::string function = "function FindProxyForURL(u, h) { return 'DIRECT'; }\n";
    for (std::size_t size : {http::MAX_PAC_SCRIPT_BYTES, http::MAX_PAC_SCRIPT_BYTES + 1}) {
        std::string script = function + "//" + std::string(size - function.size() - 3, 'x') + "\n";
        ASSERT_EQ(script.size(), size);
        test::LoopbackServer server([&](const test::ReceivedRequest&) {
            return test::http_response(200, "OK", {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script);
        });
        auto fetched = http::fetch_pac(server.url("/proxy.pac"));
        EXPECT_EQ(fetched.has_value(), size <= http::MAX_PAC_SCRIPT_BYTES) << size;
    }
}

// A 404 is refused even though its body looks like a script.
TEST(PacDownloadTest, ErrorStatusIsNoScript) {
    test::LoopbackServer server([](const test::ReceivedRequest&) {
        return test::http_response(404, "Not Found", {{"Content-Type", "text/plain"}}, "function FindProxyForURL(){}");
    });
    EXPECT_FALSE(http::fetch_pac(server.url("/proxy.pac")).has_value());
}

// ---- the client in PAC mode -----------------------------------------------------------------

TEST(PacClientTest, RequestsGoThroughTheProxyTheScriptChooses) {
    // The proxy answers every request with "proxied", so a "direct" body proves the request
    // bypassed it. The explicit http proxy at port 1 in the settings is ignored in PAC mode.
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
    // In PAC mode proxies_for_url gives no map for any URL, because the choice is made per request
    // by the script.
    EXPECT_FALSE(client.proxies_for_url("http://docs.example.invalid/").has_value());
    EXPECT_FALSE(client.proxies_for_url("http://intranet/").has_value());
    EXPECT_EQ(client.get("http://docs.example.invalid/file").text, "proxied");
    // The .invalid host cannot resolve, so only the proxy could have answered. It received the
    // full absolute URL as the request target.
    EXPECT_EQ(proxy.requests().at(0).target, "http://docs.example.invalid/file");
    EXPECT_EQ(client.get(direct.url("/d")).text, "direct");
}

// The PROXY entry names an unused port, so connecting to it fails. The client moves on to DIRECT,
// the next entry in the list.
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

// The text/html body downloads but fails to parse, as an HTML page does in the parse test above.
// The client therefore stays out of PAC mode and uses the explicit proxies map.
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
