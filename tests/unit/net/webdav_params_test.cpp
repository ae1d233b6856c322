// WebDAVParams views, the lock-token lookup, the If header and the log excerpt: pure functions
// of the client, checked with tables of inputs.
#include <gtest/gtest.h>

#include "tessark/net/webdav.h"

namespace tessark {
namespace {

TEST(WebDAVParamsTest, HeadersCarryAuthorizationOnlyWhenSet) {
    WebDAVParams params{"http://h/doc", std::nullopt, std::string("Bearer abc"), std::nullopt};
    auto headers = params.headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.at("authorization"), "Bearer abc");
    EXPECT_TRUE((WebDAVParams{"http://h/doc", std::nullopt, std::string(""), std::nullopt}.headers().empty()));
    EXPECT_TRUE((WebDAVParams{"http://h/doc"}.headers().empty()));
}

struct CookieCase {
    const char* header;
    std::map<std::string, std::string> expected;
};

class CookiesTest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookiesTest, ParsesDecodesAndReencodesLineFeeds) {
    WebDAVParams params{"http://h/doc", std::nullopt, std::nullopt, std::string(GetParam().header)};
    EXPECT_EQ(params.cookies(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookiesTest,
    ::testing::Values(
        CookieCase{"", {}},
        CookieCase{"a=1", {{"a", "1"}}},
        CookieCase{"a=1; b=2;c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        // Quotes removed; an encoded line feed stays "%0A" after decoding and re-encoding.
        CookieCase{"__ac=\"abc%0Adef\"", {{"__ac", "abc%0Adef"}}},
        // A percent-encoded blank becomes a plain blank; other escapes are decoded too.
        CookieCase{"name=John%20Doe; x=%C3%A4", {{"name", "John Doe"}, {"x", "\xC3\xA4"}}},
        // A quoted value may hold ";" and escaped quotes.
        CookieCase{"q=\"a;b\\\"c\"; r=1", {{"q", "a;b\"c"}, {"r", "1"}}},
        // Cookie attributes are not cookies; the last of two equal names wins.
        CookieCase{"a=1; Path=/; a=2", {{"a", "2"}}},
        // Malformed percent escapes stay as they are.
        CookieCase{"v=100%; w=%zz", {{"v", "100%"}, {"w", "%zz"}}},
        // Nothing from the browser ends the Cookie header line: a decoded carriage return or
        // NUL stays encoded like a line feed, and a name with a line end in it is dropped.
        CookieCase{"s=a%0D%0Ab%00c; t=\"x\\015y\"", {{"s", "a%0D%0Ab%00c"}, {"t", "x%0Dy"}}},
        CookieCase{"a\nInjected: 1=v; b=2", {{"b", "2"}}}));

TEST(WebDAVClientHeadersTest, IfHeaderWrapsTheToken) {
    HeaderMap headers;
    WebDAVParams params{"http://h/doc", std::string("opaquelocktoken:123"), std::nullopt, std::nullopt};
    WebDAVClient::_add_if_header(headers, params);
    EXPECT_EQ(headers.at("If"), "(<opaquelocktoken:123>)");
}

ClientResult with_text(const std::string& text) {
    ClientResult r;
    r.status = 200;
    r.text = text;
    return r;
}

struct TokenCase {
    const char* name;
    std::string body;
    std::optional<std::string> token;
};

class LockTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LockTokenTest, FindsTheTokenOfTheActiveLock) {
    EXPECT_EQ(WebDAVClient::_extract_lock_token(with_text(GetParam().body)), GetParam().token) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockTokenTest,
    ::testing::Values(
        TokenCase{"upper-case prefix",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
                  "<D:locktoken><D:href>opaquelocktoken:abc</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                  "opaquelocktoken:abc"},
        TokenCase{"lower-case prefix declared, upper-case href, leading line feed",
                  "\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:prop xmlns:d=\"DAV:\"><d:lockdiscovery><d:activelock>"
                  "<d:locktoken><D:href>opaquelocktoken:xyz</D:href></d:locktoken></d:activelock></d:lockdiscovery></d:prop>",
                  "opaquelocktoken:xyz"},
        TokenCase{"upper-case prefix and a line feed before the declaration does not parse",
                  "\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
                  "<D:locktoken><D:href>opaquelocktoken:abc</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                  std::nullopt},
        TokenCase{"blanks around the token are kept",
                  "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:locktoken><D:href> tok </D:href>"
                  "</D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                  " tok "},
        TokenCase{"any root element name, default namespace",
                  "<multistatus xmlns=\"DAV:\"><lockdiscovery><activelock><locktoken><href>t1</href></locktoken>"
                  "</activelock></lockdiscovery></multistatus>",
                  "t1"},
        TokenCase{"elements of another namespace do not count",
                  "<D:prop xmlns:D=\"DAV:\" xmlns:X=\"urn:x\"><D:lockdiscovery><D:activelock><D:locktoken>"
                  "<X:href>no</X:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                  std::nullopt},
        TokenCase{"first of several active locks",
                  "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:locktoken><D:href>first</D:href>"
                  "</D:locktoken></D:activelock><D:activelock><D:locktoken><D:href>second</D:href></D:locktoken>"
                  "</D:activelock></D:lockdiscovery></D:prop>",
                  "first"},
        TokenCase{"empty href", "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:locktoken><D:href/>"
                                "</D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                  std::nullopt},
        TokenCase{"not XML", "Locked.", std::nullopt},
        TokenCase{"empty body", "", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(LockTokenTest, AbsentTextGivesNoToken) {
    ClientResult r;
    r.status = 200;
    EXPECT_EQ(WebDAVClient::_extract_lock_token(r), std::nullopt);
}

TEST(LockTokenTest, EntitiesAreNotExpandedFromOutside) {
    // A document type that pulls a local file must not leak it into the token.
    std::string body = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                       "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:locktoken><D:href>&x;</D:href>"
                       "</D:locktoken></D:activelock></D:lockdiscovery></D:prop>";
    auto token = WebDAVClient::_extract_lock_token(with_text(body));
    EXPECT_TRUE(!token || token->find('\n') == std::string::npos);
    EXPECT_TRUE(!token || token->empty());
}

struct ExcerptCase {
    std::string text;
    std::string expected;
};

class ExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(ExcerptTest, CutsAt80CharactersAndCollapsesWhiteSpace) { EXPECT_EQ(log_excerpt(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ExcerptTest,
    ::testing::Values(ExcerptCase{std::string(80, 'a'), std::string(80, 'a')},
                      ExcerptCase{std::string(81, 'a'), std::string(80, 'a') + "..."},
                      ExcerptCase{"  line one\n\n  line\ttwo  ", "line one line two"},
                      // White space right at the cut: collapsed and trimmed after "..." is added.
                      ExcerptCase{std::string(79, 'b') + "\n", std::string(79, 'b')},
                      ExcerptCase{std::string(79, 'b') + "\n\n\n", std::string(79, 'b') + " ..."},
                      ExcerptCase{std::string(79, 'b') + "  c", std::string(79, 'b') + " ..."},
                      // Characters, not bytes: 80 umlauts are 160 bytes and are not cut.
                      ExcerptCase{[] { std::string s; for (int i = 0; i < 80; ++i) s += "\xC3\xA4"; return s; }(),
                                  [] { std::string s; for (int i = 0; i < 80; ++i) s += "\xC3\xA4"; return s; }()},
                      // Unicode spaces and line separators collapse like ASCII white space.
                      ExcerptCase{"\xC2\xA0" "a" "\xE2\x80\xA8\xE3\x80\x80" "b" "\xC2\xA0", "a b"},
                      ExcerptCase{"", ""}));

}  // namespace
}  // namespace tessark
