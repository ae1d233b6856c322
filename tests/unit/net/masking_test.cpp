#include <gtest/gtest.h>

#include "tessark/net/masking.h"

namespace tessark {
namespace {

using masking::MASK;

TEST(UtilMasking, RequestTextTokenIsMasked) {
    const std::pair<const char*, const char*> cases[] = {
        {"tk:eyJhbGciOi.eyJzdWIi.c2ln", "tk:***"},
        {"eyJhbGciOi.eyJzdWIi.c2ln", "***"},                                   // bare token
        {"C:\\Program Files\\Tessark\\tk:eyJh.eyJz.c2ln", "C:\\Program Files\\Tessark\\tk:***"},  // made absolute
        {"/home/user/tk:abc", "/home/user/tk:***"},
        {"C:\\Temp\\document.doz", "C:\\Temp\\document.doz"},  // DOZ path: no token
        {"/tmp/x.doz", "/tmp/x.doz"},
        {"/tmp/x.DOZ", "***"},  // the DOZ test is case-sensitive
        {"tk:", "tk:"},
        {"", ""},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(masking::mask_request_text(text), masked) << text;
}

TEST(UtilMasking, CredentialHeadersInAMap) {
    HeaderMap headers{{"authorization", "Bearer secret"},
                      {"Proxy-Authorization", "Basic dXNlcjpwdw=="},
                      {"Cookie", "__ac=abc"},
                      {"SET-COOKIE", "__ac=def; Path=/"},
                      {"Accept", "text/plain"},
                      {"X-Authorization-Hint", "keep"}};
    HeaderMap masked = masking::mask_headers(headers);
    EXPECT_EQ(masked["Authorization"], MASK);
    EXPECT_EQ(masked["Proxy-Authorization"], MASK);
    EXPECT_EQ(masked["Cookie"], MASK);
    EXPECT_EQ(masked["Set-Cookie"], MASK);
    EXPECT_EQ(masked["Accept"], "text/plain");
    EXPECT_EQ(masked["X-Authorization-Hint"], "keep");
    EXPECT_EQ(masked.size(), headers.size());

    Json json = Json::object({{"Authorization", "Bearer x"}, {"Depth", "0"}});
    EXPECT_EQ(masking::mask_headers(json), Json::object({{"Authorization", MASK}, {"Depth", "0"}}));
}

TEST(UtilMasking, CredentialHeadersInDumpedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Authorization: Bearer abc\r\nAccept: */*\r\n", "Authorization: ***\r\nAccept: */*\r\n"},
        {"  cookie:a=b\nSet-Cookie: x=y; HttpOnly", "  cookie: ***\nSet-Cookie: ***"},
        {"{'Authorization': 'Bearer abc', 'Accept': 'text/plain'}", "{'Authorization': '***', 'Accept': 'text/plain'}"},
        {R"({"Proxy-Authorization":"Basic x\"y","Depth":"0"})", R"({"Proxy-Authorization":"***","Depth":"0"})"},
        {"{'set-cookie': 'a=1', 'Cookie': 'b=2'}", "{'set-cookie': '***', 'Cookie': '***'}"},
        {"X-Authorization: keep\nCookies: keep", "X-Authorization: keep\nCookies: keep"},
        {"{'Authorization': 'unterminated", "{'Authorization': '***"},
        {"Accept: text/plain", "Accept: text/plain"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(masking::mask_header_text(text), masked) << text;
}

TEST(UtilMasking, UserInformationInProxyUrls) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pw@proxy.example:3128", "http://***@proxy.example:3128"},
        {"https://user%40corp:p%3Aw@proxy/", "https://***@proxy/"},
        {"http://user@proxy:8080/x?y", "http://***@proxy:8080/x?y"},
        {"user:pw@proxy:3128", "***@proxy:3128"},
        {"http://proxy.example:3128", "http://proxy.example:3128"},
        {"http://proxy/path@not-userinfo", "http://proxy/path@not-userinfo"},
        {"", ""},
    };
    for (const auto& [url, masked] : cases) EXPECT_EQ(masking::mask_url_userinfo(url), masked) << url;

    Json proxies = Json::object({{"http", "http://u:p@proxy:3128"}, {"https", "http://proxy:3128"},
                                 {"no_proxy", Json::array({"localhost", "a:b@c"})}, {"port", 3128}});
    EXPECT_EQ(masking::mask_urls_in(proxies),
              Json::object({{"http", "http://***@proxy:3128"}, {"https", "http://proxy:3128"},
                            {"no_proxy", Json::array({"localhost", "***@c"})}, {"port", 3128}}));
}

TEST(UtilMasking, AuthenticatorQueryValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/doc/checkout?_authenticator=abc", "https://h/doc/checkout?_authenticator=***"},
        {"https://h/d?a=1&_authenticator=abc&mode=external#top", "https://h/d?a=1&_authenticator=***&mode=external#top"},
        {"https://h/d?x_authenticator=keep", "https://h/d?x_authenticator=keep"},
        {"https://h/d?_authenticator=", "https://h/d?_authenticator="},
        {"https://h/_authenticator=path", "https://h/_authenticator=path"},
        {"https://h/d?", "https://h/d?"},
    };
    for (const auto& [url, masked] : cases) EXPECT_EQ(masking::mask_authenticator(url), masked) << url;
    EXPECT_EQ(masking::mask_url("http://u:p@h/x?_authenticator=t"), "http://***@h/x?_authenticator=***");
}

TEST(UtilMasking, ErrorReportRequestForm) {
    SentRequest request{"POST", "https://h/doc/@@checkin?_authenticator=tok",
                        {{"Authorization", "Bearer jwt"}, {"Content-Type", "multipart/form-data"}}};
    Json masked = masking::masked_request(request);
    EXPECT_EQ(masked["method"], "POST");
    EXPECT_EQ(masked["url"], "https://h/doc/@@checkin?_authenticator=***");
    EXPECT_EQ(masked["headers"]["Authorization"], MASK);
    EXPECT_EQ(masked["headers"]["Content-Type"], "multipart/form-data");
    EXPECT_FALSE(masked.contains("body"));
    EXPECT_EQ(masked.dump().find("jwt"), std::string::npos);
    EXPECT_EQ(masked.dump().find("tok"), std::string::npos);
}

TEST(UtilMasking, EveryQueryValueOfAReportedRequestAndOfRedirectHeaders) {
    SentRequest request{"GET", "https://h/d/download?X-Tk-Expires=1700000000&X-Tk-Signature=abc", {}};
    EXPECT_EQ(masking::masked_request(request)["url"], "https://h/d/download?X-Tk-Expires=***&X-Tk-Signature=***");

    HeaderMap headers{{"location", "https://s3.example/k?X-Amz-Signature=ff&X-Amz-Expires=60"},
                      {"Content-Location", "/d/v2?sig=1"},
                      {"Refresh", "0; url=https://h/next?ticket=t"},
                      {"Link", "<https://h/x?a=1>"},
                      {"ETag", "\"v?1\""}};
    HeaderMap masked = masking::mask_url_headers(headers);
    EXPECT_EQ(masked["Location"], "https://s3.example/k?X-Amz-Signature=***&X-Amz-Expires=***");
    EXPECT_EQ(masked["Content-Location"], "/d/v2?sig=***");
    EXPECT_EQ(masked["Refresh"], "0; url=https://h/next?ticket=***");
    EXPECT_EQ(masked["Link"], "<https://h/x?a=1>");  // no redirect target: the logger's text masking covers it
    EXPECT_EQ(masked["ETag"], "\"v?1\"");
}

}  // namespace
}  // namespace tessark
