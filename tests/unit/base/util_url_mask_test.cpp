// Masking of URLs and tokens in log texts, and the logger and crash log that apply it to every
// record whatever its caller masked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log_test_support.h"
#include "settings_test_support.h"
#include "tessark/base/crash.h"
#include "tessark/base/util/url_mask.h"

namespace tessark::test {
namespace {

using masking::MASK;

const std::string TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJlLXNlY3JldA";

TEST(UrlMask, EveryQueryAndFragmentValueIsMaskedNamesKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/d/download?X-Tk-Expires=1700000000&X-Tk-Signature=abc123",
         "https://h/d/download?X-Tk-Expires=***&X-Tk-Signature=***"},
        {"http://h/x?_authenticator=t&came_from=http%3A%2F%2Fh%2F%3Fsig%3Ds", "http://h/x?_authenticator=***&came_from=***"},
        {"http://h/x?a=&b=1", "http://h/x?a=&b=***"},                // nothing to hide in an empty value
        {"http://h/x?s3cr3t", "http://h/x?***"},                     // a bare parameter may be the secret
        {"http://h/x?a=1&&b=2", "http://h/x?a=***&&b=***"},
        {"http://h/x?a=1#access_token=t&state=s", "http://h/x?a=***#access_token=***&state=***"},
        {"http://h/x#frag", "http://h/x#***"},
        {"http://h/x?a=b=c", "http://h/x?a=***"},                    // the value runs to the next "&"
        {"/relative/path?sig=abc", "/relative/path?sig=***"},
        {"http://h/x?", "http://h/x?"},
        {"http://h/plain/path", "http://h/plain/path"},
        {"", ""},
    };
    for (const auto& [url, masked] : cases) EXPECT_EQ(masking::mask_query_values(url), masked) << url;
    EXPECT_EQ(masking::mask_url("https://user:pw@h:8443/p?sig=1"), "https://***@h:8443/p?sig=***");
}

TEST(UrlMask, UrlsAndTokensInFreeTextAreMaskedTheRestKept) {
    const std::pair<std::string, std::string> cases[] = {
        // A log line: the URL ends at the blank, its trailing comma stays text.
        {"Request with non-20x status. Method=GET, URL=https://h/d?sig=abc&e=1, headers={'Depth': '0'}",
         "Request with non-20x status. Method=GET, URL=https://h/d?sig=***&e=***, headers={'Depth': '0'}"},
        // Quoted redirect target in a header dump.
        {"headers={'Location': 'https://s3.example/b/k?X-Amz-Signature=ff00&X-Amz-Credential=AK%2F1'}",
         "headers={'Location': 'https://s3.example/b/k?X-Amz-Signature=***&X-Amz-Credential=***'}"},
        {R"({"url":"http://h/x?t=1"})", R"({"url":"http://h/x?t=***"})"},
        {"two: http://a/?x=1 and ftp://b/?y=2.", "two: http://a/?x=*** and ftp://b/?y=***."},
        {"Invalid redirect location: http://u:p@h/?k=v", "Invalid redirect location: http://***@h/?k=***"},
        {"<http://h/?k=v>", "<http://h/?k=***>"},
        // Tokens anywhere, in a URL path too.
        {"token " + TOKEN + " seen", std::string("token ") + MASK + " seen"},
        {"tk:" + TOKEN, std::string("tk:") + MASK},
        {"http://h/t/" + TOKEN + "/x?a=1", std::string("http://h/t/") + MASK + "/x?a=***"},
        // Nothing secret-shaped: unchanged byte for byte.
        {"eyJ alone, eyJabc.def without a third part? no: eyJ.x", "eyJ alone, eyJabc.def without a third part? no: eyJ.x"},
        {"no url here: a=1&b=2 ?x=y", "no url here: a=1&b=2 ?x=y"},
        {"://?a=1 has no scheme", "://?a=1 has no scheme"},
        {"C:\\Users\\\xc3\xa4\\file.txt", "C:\\Users\\\xc3\xa4\\file.txt"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(masking::mask_secrets_in_text(text), masked) << text;
}

TEST(UrlMask, JsonStringsAreMaskedKeysAndOtherValuesKept) {
    Json data = Json{{"tessark", Json{{"download_url", "http://h/d?sig=1"}, {"n", 3}, {"list", Json::array({TOKEN})}}}};
    EXPECT_EQ(masking::mask_secrets_in(data),
              (Json{{"tessark", Json{{"download_url", "http://h/d?sig=***"}, {"n", 3}, {"list", Json::array({MASK})}}}}));
}

TEST(UrlMask, TheLoggerMasksEveryRecordWhateverTheCallerDid) {
    CaptureLogs capture;
    log::set_root_level(log::Level::DEBUG);
    log::Extra extra;
    extra.exception = "TransportException: Invalid redirect location: https://h/d?X-Tk-Signature=abc";
    extra.data = Json{{"url", "https://h/d?sig=abc"}};
    extra.request = Json{{"method", "GET"}, {"url", "https://h/x?k=abc"}};
    logger().log(log::Level::ERROR, "Opening " + TOKEN + " from https://h/d?sig=abc", std::move(extra));
    logger().debug("Response headers=%s", "{'Location': 'https://h/d?sig=abc'}");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Opening *** from https://h/d?sig=***");
    EXPECT_EQ(*records[0].extra.exception, "TransportException: Invalid redirect location: https://h/d?X-Tk-Signature=***");
    EXPECT_EQ(records[0].extra.data, (Json{{"url", "https://h/d?sig=***"}}));
    EXPECT_EQ(*records[0].extra.request, (Json{{"method", "GET"}, {"url", "https://h/x?k=***"}}));
    EXPECT_EQ(records[1].message, "Response headers={'Location': 'https://h/d?sig=***'}");
}

TEST(UrlMask, TheCrashLogBlockIsMasked) {
    TempDir dir("tk-crash-mask-");
    CaptureLogs capture;
    crash::crash_log(dir.path(), "std::runtime_error", "cannot follow https://h/d?X-Tk-Signature=abc with " + TOKEN,
                     "  #0 main\n");
    std::ifstream in(dir.path() / crash::CRASH_LOG_NAME, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("std::runtime_error: cannot follow https://h/d?X-Tk-Signature=*** with ***\n"), std::string::npos)
        << s.str();
    EXPECT_EQ(s.str().find("abc"), std::string::npos);
}

}  // namespace
}  // namespace tessark::test
