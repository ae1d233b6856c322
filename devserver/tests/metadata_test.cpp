// The metadata POST: one payload object per requested document, whose entries select the
// server variants the program will use.
#include "support.h"

namespace tessark::devserver::test {
namespace {

using MetadataTest = DevServerTest;

TEST_F(MetadataTest, PayloadEntriesFollowTheDocumentsServerVariants) {
    std::string tok = token("checkout", {"report", "budget", "notes", "brochure"});
    struct Case {
        std::string id;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    std::vector<Case> cases = {
        // JSON checkout and check-in, lock service, resumable upload
        {"report", {"status", "lock", "unlock", "upload", "checkin", "reauth"}, {"upload-form", "checkin-with-comment", "checkin-without-comment"}},
        // form checkout and check-in, WebDAV locking, upload form
        {"budget", {"upload-form", "checkin-with-comment", "checkin-without-comment"}, {"upload", "lock", "status", "checkin", "reauth"}},
        // form checkout and check-in, WebDAV locking and PUT
        {"notes", {"checkin-with-comment", "checkin-without-comment"}, {"upload", "upload-form", "lock", "checkin"}},
        // JSON variants with WebDAV locking
        {"brochure", {"upload", "checkin", "status"}, {"lock", "unlock", "upload-form"}},
    };
    for (const auto& c : cases) {
        Json p = payload(c.id, tok);
        EXPECT_EQ(p["document-url"], doc_url(c.id)) << c.id;
        for (const char* key : {"content-type", "filename", "title", "download", "checkout", "cancelcheckout", "csrf-token",
                                "version", "has_pending_changes"})
            EXPECT_TRUE(p.contains(key)) << c.id << " lacks " << key;
        for (const auto& key : c.present) EXPECT_TRUE(p.contains(key)) << c.id << " lacks " << key;
        for (const auto& key : c.absent) EXPECT_FALSE(p.contains(key)) << c.id << " has " << key;
        EXPECT_EQ(p["version"], 0);
        EXPECT_EQ(p["has_pending_changes"], false);
    }
}

TEST_F(MetadataTest, AnswersEveryRequestedDocumentInOrderWithActionEntries) {
    std::string tok = token("attach", {"notes", "report"});
    auto r = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"},
                  Json::array({"notes", "report"}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.header("Content-Type").value_or("").find("application/json"), std::string::npos);
    Json list = r.json();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["filename"], "Meeting notes.txt");
    EXPECT_EQ(list[0]["content-type"], "text/plain");
    EXPECT_EQ(list[1]["filename"], "Quarterly report.docx");
    EXPECT_TRUE(list[0].contains("bcc"));  // attach only
    EXPECT_FALSE(list[0].contains("connect-xml"));
}

TEST_F(MetadataTest, DocumentUrlFollowsTheAddressTheClientUsed) {
    // Over TLS with the host name "localhost" the payload names the same origin, so that
    // redirect targets compare equal to it.
    std::string tok = token("checkout", {"report"});
    HttpOptions tls;
    tls.ca_file = server->ca_file;
    auto r = http("POST", server->tls_url + "/tessark/metadata", {bearer(tok), "Content-Type: application/json"},
                  R"(["report"])", tls);
    ASSERT_EQ(r.status, 200) << r.error << r.body;
    EXPECT_EQ(r.json()[0]["document-url"], server->tls_url + "/docs/report");

    // A foreign Host header does not leak into the answer.
    auto spoofed = call("POST", server->url + "/tessark/metadata", tok, {"Host: evil.example:80", "Content-Type: application/json"},
                        R"(["report"])");
    ASSERT_EQ(spoofed.status, 200) << spoofed.body;
    EXPECT_EQ(spoofed.json()[0]["document-url"], doc_url("report"));
}

TEST_F(MetadataTest, BadBodiesGetClear4xx) {
    std::string tok = token("checkout", {"report"});
    struct Case {
        std::string body;
        long status;
    };
    std::vector<Case> cases = {
        {"not json", 400}, {R"({"documents": ["report"]})", 400}, {"", 400}, {R"([42])", 403}, {R"(["unknown"])", 403},
    };
    for (const auto& c : cases) {
        auto r = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, c.body);
        EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    }
    // A document the token names but that is gone: 404.
    std::string ghost = token("checkout", {"ghost"});
    auto r = call("POST", server->url + "/tessark/metadata", ghost, {"Content-Type: application/json"}, R"(["ghost"])");
    EXPECT_EQ(r.status, 404) << r.body;
    // An empty request list is answered with an empty list.
    auto empty = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, "[]");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), Json::array());
}

TEST_F(MetadataTest, PendingChangesAndVersionReflectTheServerState) {
    std::string tok = token("checkout", {"notes"});
    ASSERT_EQ(admin("POST", "documents/notes/state", Json{{"pending_changes", true}}).status, 200);
    Json p = payload("notes", tok);
    EXPECT_EQ(p["has_pending_changes"], true);
    EXPECT_EQ(p["version"], 0);
}

}  // namespace
}  // namespace tessark::devserver::test
