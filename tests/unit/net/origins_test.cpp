#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessark/net/origins.h"

namespace tessark {
namespace {

using origins::Trust;
using origins::TrustLists;

TEST(Origins, CanonicalOriginOfAUrl) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://dms.example.com/api/metadata?x=1", "https://dms.example.com:443"},
        {"http://dms.example.com/", "http://dms.example.com:80"},
        {"HTTPS://DMS.Example.COM:8443/x", "https://dms.example.com:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://dms.example.com:443/", "https://dms.example.com:443"},  // explicit default port
        {"http://user:secret@dms.example.com/x", "http://dms.example.com:80"},  // user information is no part
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        // A host that looks like another behind user information is not that host.
        {"https://dms.example.com@evil.test/x", "https://evil.test:443"},
        {"dms.example.com/x", std::nullopt},             // no scheme: never guessed
        {"//dms.example.com/x", std::nullopt},
        {"ftp://dms.example.com/x", std::nullopt},
        {"file:///C:/Windows/System32/calc.exe", std::nullopt},
        {"file://server/share/x.exe", std::nullopt},
        {"\\\\server\\share\\x.exe", std::nullopt},       // UNC path
        {"javascript:alert(1)", std::nullopt},
        {"javascript://dms.example.com/%0aalert(1)", std::nullopt},
        {"http://", std::nullopt},
        {"http:///path", std::nullopt},
        {"https://dms.example.com:99999/", std::nullopt},  // port out of range
        {"", std::nullopt},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(origins::origin_of(url), origin) << url;
}

TEST(Origins, OnlyHttpAndHttpsAreWebUrls) {
    EXPECT_TRUE(origins::is_web_url("https://dms.example.com/doc/1"));
    EXPECT_TRUE(origins::is_web_url("http://localhost:8080/"));
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "\\\\host\\share\\x", "mailto:a@b.c",
                            "ms-word:ofe|u|https://x/y.docx", "C:\\Windows\\notepad.exe", "tk:abc", ""})
        EXPECT_FALSE(origins::is_web_url(url)) << url;
}

TEST(Origins, ListsAreReadWithAnySeparatorAndKeptCanonical) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"https://a.example.com;https://b.example.com:8443/",
         {"https://a.example.com:443", "https://b.example.com:8443"}},
        {" https://a.example.com , http://b.example.com\n\thttps://c.example.com ",
         {"https://a.example.com:443", "http://b.example.com:80", "https://c.example.com:443"}},
        // Repeats (also written differently) are kept once, in first place.
        {"https://A.example.com;https://a.example.com:443/x;http://a.example.com",
         {"https://a.example.com:443", "http://a.example.com:80"}},
        // Entries that are no web URL are left out; the rest still counts.
        {"a.example.com;file:///x;https://ok.example.com;javascript:x", {"https://ok.example.com:443"}},
        {"", {}},
        {";;, \n", {}},
    };
    for (const auto& [text, list] : cases) EXPECT_EQ(origins::parse_list(text), list) << text;

    const std::vector<std::string> list{"https://a.example.com:443", "http://127.0.0.1:8080"};
    EXPECT_EQ(origins::format_list(list), "https://a.example.com:443;http://127.0.0.1:8080");
    EXPECT_EQ(origins::parse_list(origins::format_list(list)), list);
    EXPECT_EQ(origins::format_list({}), "");
}

TEST(Origins, DecisionFromTheListsAndTheSwitch) {
    const std::string origin = "https://dms.example.com:443";
    const std::vector<std::string> with{origin};
    const std::vector<std::string> other{"https://other.example.com:443"};
    struct Case {
        std::vector<std::string> machine, user;
        bool only_trusted;
        Trust expected;
    };
    const Case cases[] = {
        {with, {}, false, Trust::trusted},
        {{}, with, false, Trust::trusted},
        {other, with, true, Trust::trusted},    // the user's list counts even when only listed servers may act
        {{}, {}, false, Trust::ask},
        {other, {}, false, Trust::ask},
        {other, {}, true, Trust::refused},
        {other, other, true, Trust::refused},
        {{}, {}, true, Trust::ask},             // the switch without a machine list asks
        {{}, other, true, Trust::ask},
    };
    for (const auto& c : cases) {
        TrustLists lists{c.machine, c.user, c.only_trusted};
        EXPECT_EQ(origins::decide(origin, lists), c.expected)
            << origins::format_list(c.machine) << " | " << origins::format_list(c.user) << " | " << c.only_trusted;
    }
}

TEST(Origins, RedirectsLeadToTheSameOrATrustedOrigin) {
    const TrustLists lists{{"https://files.example.com:443"}, {"https://user.example.com:443"}, false};
    const std::string from = "https://dms.example.com/checkout";
    const std::pair<const char*, bool> cases[] = {
        {"https://dms.example.com/download?sig=1", true},
        {"https://DMS.example.com:443/other", true},
        {"https://files.example.com/blob/1", true},
        {"https://user.example.com/blob/1", true},
        {"http://dms.example.com/download", false},   // another scheme is another origin
        {"https://dms.example.com:8443/x", false},
        {"https://evil.example.com/x", false},
        {"file:///C:/x.exe", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& [to, allowed] : cases) EXPECT_EQ(origins::redirect_allowed(from, to, lists), allowed) << to;
}

}  // namespace
}  // namespace tessark
