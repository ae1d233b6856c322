// Reading an "attach" request: attachments and links per payload in the server's order, the
// link and blind-copy switches, and the rule for the one blind-copy address.
#include <gtest/gtest.h>

#include "tessark/docs/mail/mail_request.h"

namespace tessark::test {
namespace {

using mail::read_mail_request;

// Entries that are not objects are dropped, so five entries give four payloads. A link needs a
// non-empty title; a missing document-url gives a link with an empty URL. An empty tempfile gives
// no file.
TEST(MailRequest, PayloadsInOrderWithTheirFilesAndLinks) {
    const Json metadata = Json::parse(R"({"payloads": [
        {"title": "A", "document-url": "https://dms/a", "tempfile": "/tmp/x/a.docx"},
        {"title": "", "document-url": "https://dms/b", "tempfile": "/tmp/y/b.pdf"},
        {"document-url": "https://dms/c"},
        "not a map",
        {"title": "D", "tempfile": ""}]})");
    const auto request = read_mail_request(metadata);
    ASSERT_EQ(request.payloads.size(), 4u);
    EXPECT_EQ(request.payloads[0].tempfile, std::filesystem::path("/tmp/x/a.docx"));
    ASSERT_TRUE(request.payloads[0].link);
    EXPECT_EQ(request.payloads[0].link->title, "A");
    EXPECT_EQ(request.payloads[0].link->url, "https://dms/a");
    EXPECT_EQ(request.payloads[1].tempfile, std::filesystem::path("/tmp/y/b.pdf"));
    // The second payload still keeps its tempfile; only the link is dropped.
    EXPECT_FALSE(request.payloads[1].link);  // an empty title gives no link
    EXPECT_FALSE(request.payloads[2].tempfile);
    EXPECT_FALSE(request.payloads[2].link);
    EXPECT_FALSE(request.payloads[3].tempfile);  // an empty path is no file
    ASSERT_TRUE(request.payloads[3].link);
    EXPECT_EQ(request.payloads[3].link->url, "");
    EXPECT_TRUE(request.has_links());
}

// The falsy values false, 0, null and "" all switch links off, even for a payload with a title.
// True keeps them.
TEST(MailRequest, LinksFlagOffGivesNoLinks) {
    for (const char* flag : {"false", "0", "null", "\"\""}) {
        const Json metadata = Json::parse(std::string(R"({"flags": {"links": )") + flag +
                                          R"(}, "payloads": [{"title": "A", "document-url": "u"}]})");
        const auto request = read_mail_request(metadata);
        ASSERT_EQ(request.payloads.size(), 1u);
        EXPECT_FALSE(request.has_links()) << flag;
    }
    // A title alone is enough for a link here.
    EXPECT_TRUE(read_mail_request(Json::parse(R"({"flags": {"links": true}, "payloads": [{"title": "A"}]})")).has_links());
}

// payloads and flags are JSON text pasted into the request. bcc is the expected blind-copy
// address, or none.
struct BccCase {
    const char* payloads;
    const char* flags;
    std::optional<std::string> bcc;
};

// An address is set only when every payload carries the same non-empty string and the bcc flag is
// not false. One missing, null, empty or different address in any payload gives none.
TEST(MailRequest, BlindCopyOnlyWhenAllPayloadsAgree) {
    const std::vector<BccCase> cases = {
        {R"([{"bcc": "x@dms"}, {"bcc": "x@dms"}])", "{}", "x@dms"},
        {R"([{"bcc": "x@dms"}, {"bcc": "y@dms"}])", "{}", std::nullopt},
        {R"([{"bcc": "x@dms"}, {}])", "{}", std::nullopt},
        {R"([{}, {"bcc": "x@dms"}])", "{}", std::nullopt},
        {R"([{"bcc": "x@dms"}])", "{}", "x@dms"},
        {R"([{"bcc": "x@dms"}, {"bcc": "x@dms"}])", R"({"bcc": false})", std::nullopt},
        {R"([{"bcc": ""}, {"bcc": ""}])", "{}", std::nullopt},
        {R"([{}, {}])", "{}", std::nullopt},
        {R"([{"bcc": "x@dms"}, {"bcc": null}])", "{}", std::nullopt},
    };
    for (const auto& c : cases) {
        // Builds {"payloads": [...], "flags": {...}} from the two fragments.
        const Json metadata = Json::parse(std::string(R"({"payloads": )") + c.payloads + R"(, "flags": )" + c.flags + "}");
        EXPECT_EQ(read_mail_request(metadata).bcc, c.bcc) << c.payloads << " " << c.flags;
    }
}

// A missing payloads key, a null, or an object in place of an array each give no payloads and no
// blind copy.
TEST(MailRequest, MissingOrMalformedPayloadsGiveAnEmptyRequest) {
    for (const char* text : {R"({})", R"({"payloads": null})", R"({"payloads": {"title": "A"}})"}) {
        const auto request = read_mail_request(Json::parse(text));
        EXPECT_TRUE(request.payloads.empty()) << text;
        EXPECT_FALSE(request.bcc) << text;
    }
}

}  // namespace
}  // namespace tessark::test
