// Locks: the JSON lock service and WebDAV LOCK/refresh/UNLOCK with real opaque tokens, and
// the If-header checks of PUT.
#include <thread>

#include "support.h"
#include "webdav.h"

namespace tessark::devserver::test {
namespace {

using LockServiceTest = DevServerTest;
using WebDavTest = DevServerTest;

TEST_F(LockServiceTest, LockAnswersCreatorStealableAndTokenAndRefreshKeepsIt) {
    std::string tok = token("checkout", {"report"});
    auto first = call("POST", doc_url("report") + "/lock", tok, {"Accept: application/json"});
    ASSERT_EQ(first.status, 200) << first.body;
    Json a = first.json();
    EXPECT_EQ(a["creator"], server->user);
    EXPECT_EQ(a["stealable"], false);
    ASSERT_TRUE(a["token"].is_string());
    EXPECT_EQ(a["token"].get<std::string>().rfind("opaquelocktoken:", 0), 0u);
    auto again = call("POST", doc_url("report") + "/lock", tok);
    EXPECT_EQ(again.json()["token"], a["token"]);
}

TEST_F(LockServiceTest, ForeignLockIsReportedWithoutItsToken) {
    std::string alice = token("checkout", {"report"}, "alice");
    std::string bob = token("checkout", {"report"}, "bob");
    Json held = call("POST", doc_url("report") + "/lock", alice).json();
    auto r = call("POST", doc_url("report") + "/lock", bob);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["creator"], "alice");
    EXPECT_EQ(r.json()["stealable"], false);
    EXPECT_TRUE(r.json()["token"].is_null()) << "another user's lock token must not be handed out";
    EXPECT_EQ(doc_state("report")["lock"]["token"], held["token"]);
}

TEST_F(LockServiceTest, StealableLockIsTakenOver) {
    ASSERT_EQ(admin("POST", "documents/report/state", Json{{"lock", {{"user", "alice"}, {"kind", "service"}, {"stealable", true}}}}).status, 200);
    std::string old_token = doc_state("report")["lock"]["token"];
    std::string bob = token("checkout", {"report"}, "bob");
    auto r = call("POST", doc_url("report") + "/lock", bob);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["creator"], "alice");
    EXPECT_EQ(r.json()["stealable"], true);
    ASSERT_TRUE(r.json()["token"].is_string());
    EXPECT_NE(r.json()["token"], old_token);
    EXPECT_EQ(doc_state("report")["lock"]["owner"], "bob");
}

TEST_F(LockServiceTest, UnlockTellsWhetherTheDocumentStaysLocked) {
    std::string alice = token("checkout", {"report"}, "alice");
    std::string bob = token("checkout", {"report"}, "bob");
    ASSERT_EQ(call("POST", doc_url("report") + "/lock", alice).status, 200);
    auto foreign = call("POST", doc_url("report") + "/unlock", bob);
    ASSERT_EQ(foreign.status, 200);
    EXPECT_EQ(foreign.json()["locked"], true);
    auto own = call("POST", doc_url("report") + "/unlock", alice);
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(own.json()["locked"], false);
    EXPECT_TRUE(doc_state("report")["lock"].is_null());
}

std::vector<std::string> lock_headers() {
    return {"Content-Type: text/xml; charset=\"utf-8\"", "Timeout: Infinite, Second-4100000000", "Depth: 0"};
}

TEST_F(WebDavTest, LockGivesAnOpaqueTokenInHeaderAndBody) {
    std::string tok = token("checkout", {"notes"});
    auto r = call("LOCK", doc_url("notes"), tok, lock_headers(), LOCK_BODY);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string from_body = lock_token_from_body(r.body);
    ASSERT_EQ(from_body.rfind("opaquelocktoken:", 0), 0u) << r.body;
    EXPECT_EQ(r.header("Lock-Token"), "<" + from_body + ">");
    Json state = doc_state("notes");
    EXPECT_EQ(state["lock"]["token"], from_body);
    EXPECT_EQ(state["lock"]["owner_href"], "Tessark");
    EXPECT_EQ(state["lock"]["timeout"], "Infinite");
    // The resource is locked now, also for its holder: a second LOCK gets 423.
    EXPECT_EQ(call("LOCK", doc_url("notes"), tok, lock_headers(), LOCK_BODY).status, 423);
    EXPECT_EQ(call("LOCK", doc_url("notes"), token("checkout", {"notes"}, "bob"), lock_headers(), LOCK_BODY).status, 423);
}

TEST_F(WebDavTest, RefreshNeedsTheRightTokenInTheIfHeader) {
    std::string tok = token("checkout", {"notes"});
    std::string lock = lock_token_from_body(call("LOCK", doc_url("notes"), tok, lock_headers(), LOCK_BODY).body);
    auto ok = call("LOCK", doc_url("notes"), tok, {"Timeout: Infinite, Second-4100000000", "Depth: 0", "If: (<" + lock + ">)"});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(lock_token_from_body(ok.body), lock);
    auto wrong = call("LOCK", doc_url("notes"), tok, {"If: (<opaquelocktoken:00000000-0000-4000-8000-000000000000>)"});
    EXPECT_EQ(wrong.status, 412);
    auto none = call("LOCK", doc_url("notes"), tok, {"Depth: 0"});
    EXPECT_EQ(none.status, 400);
}

TEST_F(WebDavTest, PutChecksTheIfHeaderOnALockedDocument) {
    std::string tok = token("checkout", {"notes"});
    std::string lock = lock_token_from_body(call("LOCK", doc_url("notes"), tok, lock_headers(), LOCK_BODY).body);
    std::string before = content("notes");

    auto without = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, "no token\n");
    EXPECT_EQ(without.status, 423);
    auto wrong = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain", "If: (<opaquelocktoken:wrong>)"}, "wrong token\n");
    EXPECT_EQ(wrong.status, 412);
    auto other_user = call("PUT", doc_url("notes"), token("checkout", {"notes"}, "bob"),
                           {"Content-Type: text/plain", "If: (<" + lock + ">)"}, "bob's text\n");
    EXPECT_EQ(other_user.status, 423);
    EXPECT_EQ(content("notes"), before);

    auto right = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain", "If: (<" + lock + ">)"}, "new text\n");
    EXPECT_EQ(right.status, 204) << right.body;
    EXPECT_EQ(content("notes"), "new text\n");
    EXPECT_EQ(call("GET", doc_url("notes") + "/download", tok).body, "new text\n");
    EXPECT_EQ(doc_state("notes")["pending_changes"], true);
}

TEST_F(WebDavTest, UnlockTakesTheTokenWithOrWithoutBracketsOnce) {
    std::string tok = token("checkout", {"notes"});
    std::string lock = lock_token_from_body(call("LOCK", doc_url("notes"), tok, lock_headers(), LOCK_BODY).body);
    EXPECT_EQ(call("UNLOCK", doc_url("notes"), token("checkout", {"notes"}, "bob"), {"Lock-Token: " + lock}).status, 403);
    EXPECT_EQ(call("UNLOCK", doc_url("notes"), tok, {"Lock-Token: " + lock}).status, 204);
    EXPECT_TRUE(doc_state("notes")["lock"].is_null());
    // The lock is gone: the old token is a lost lock for UNLOCK and PUT alike.
    EXPECT_EQ(call("UNLOCK", doc_url("notes"), tok, {"Lock-Token: <" + lock + ">"}).status, 412);
    EXPECT_EQ(call("PUT", doc_url("notes"), tok, {"If: (<" + lock + ">)"}, "stale\n").status, 412);
    EXPECT_EQ(call("UNLOCK", doc_url("notes"), tok).status, 400);

    std::string lock2 = lock_token_from_body(call("LOCK", doc_url("notes"), tok, lock_headers(), LOCK_BODY).body);
    EXPECT_EQ(call("UNLOCK", doc_url("notes"), tok, {"Lock-Token: <" + lock2 + ">"}).status, 204);
}

// A document's profile can make UNLOCK take one form of the token only: "bare" as the lock
// answer gave it, or "coded" in angle brackets (as Apache mod_dav); the other form gets 400 and
// leaves the lock in place.
TEST_F(WebDavTest, StrictUnlockTokenFormsRefuseTheOtherFormWith400) {
    for (std::string form : {"bare", "coded"}) {
        std::string id = "strict-" + form;
        auto created = admin("POST", "documents",
                             Json{{"id", id},
                                  {"content", "x"},
                                  {"profile", {{"api", "form"}, {"lock", "webdav"}, {"upload", "webdav"}, {"unlock_token", form}}}});
        ASSERT_EQ(created.status, 201) << created.body;
        EXPECT_EQ(created.json()["profile"]["unlock_token"], form);
        std::string tok = token("checkout", {id});
        std::string lock = lock_token_from_body(call("LOCK", doc_url(id), tok, lock_headers(), LOCK_BODY).body);
        ASSERT_FALSE(lock.empty());
        std::string wrong = form == "bare" ? "<" + lock + ">" : lock;
        std::string right = form == "bare" ? lock : "<" + lock + ">";
        EXPECT_EQ(call("UNLOCK", doc_url(id), tok, {"Lock-Token: " + wrong}).status, 400) << form;
        EXPECT_EQ(doc_state(id)["lock"]["token"], lock) << form;
        EXPECT_EQ(call("UNLOCK", doc_url(id), tok, {"Lock-Token: " + right}).status, 204) << form;
        EXPECT_TRUE(doc_state(id)["lock"].is_null()) << form;
    }
    EXPECT_EQ(admin("POST", "documents", Json{{"profile", {{"unlock_token", "angled"}}}}).status, 400);
}

TEST_F(WebDavTest, PutOnAnUnlockedDocumentNeedsNoToken) {
    std::string tok = token("external_edit", {"notes"});
    EXPECT_EQ(call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, "plain put\n").status, 204);
    EXPECT_EQ(content("notes"), "plain put\n");
}

TEST_F(WebDavTest, MalformedLockRequestsGet400) {
    std::string tok = token("checkout", {"notes"});
    std::vector<std::string> bodies = {
        "not xml",
        "<?xml version=\"1.0\"?><lockinfo><lockscope/></lockinfo>",  // no DAV: namespace
        "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>",
        "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><D:lockinfo xmlns:D=\"DAV:\">&b;</D:lockinfo>",
    };
    for (const auto& body : bodies) {
        auto r = call("LOCK", doc_url("notes"), tok, lock_headers(), body);
        EXPECT_EQ(r.status, 400) << body << ": " << r.body;
    }
    EXPECT_EQ(call("LOCK", doc_url("notes"), tok, {"Depth: 1"}, LOCK_BODY).status, 400);
    for (const std::string header : {"If: (<unclosed", "If: <http://x>", "If: ()", "If: garbage", "If: (Not)"}) {
        auto r = call("PUT", doc_url("notes"), tok, {header}, "x");
        EXPECT_EQ(r.status, 400) << header;
    }
    EXPECT_TRUE(doc_state("notes")["lock"].is_null());
}

TEST(IfHeader, ParsesListsTagsNegationsAndEntityTags) {
    struct Case {
        std::string header;
        std::optional<std::vector<std::string>> tokens;
    };
    std::vector<Case> cases = {
        {"(<opaquelocktoken:a>)", std::vector<std::string>{"opaquelocktoken:a"}},
        {"<http://h/doc> (<opaquelocktoken:a> [\"etag\"]) (Not <opaquelocktoken:b>)", std::vector<std::string>{"opaquelocktoken:a"}},
        {" ( <t1> ) ( <t2> ) ", std::vector<std::string>{"t1", "t2"}},
        {"([\"etag\"])", std::vector<std::string>{}},
        {"", std::nullopt},
        {"(<>)", std::nullopt},
        {"(<a>", std::nullopt},
        {"<http://h/doc>", std::nullopt},
        {"(x)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_if_header(c.header), c.tokens) << c.header;
}

TEST_F(LockServiceTest, ConcurrentLockRequestsGrantOneLock) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 8; ++i) tokens.push_back(token("checkout", {"report"}, "user" + std::to_string(i)));
    std::vector<Json> answers(tokens.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tokens.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = call("POST", doc_url("report") + "/lock", tokens[i]).json(); });
    for (auto& t : threads) t.join();
    int granted = 0;
    std::string holder = doc_state("report")["lock"]["owner"];
    for (size_t i = 0; i < answers.size(); ++i) {
        bool own = answers[i]["creator"] == "user" + std::to_string(i) && answers[i]["token"].is_string();
        granted += own ? 1 : 0;
        if (!own) {
            EXPECT_EQ(answers[i]["creator"], holder);
        }
    }
    EXPECT_EQ(granted, 1);
}

TEST_F(WebDavTest, ExpiredLockNoLongerBlocks) {
    ASSERT_EQ(admin("POST", "documents/notes/state", Json{{"lock", {{"user", "bob"}, {"timeout", 0}}}}).status, 200);
    EXPECT_TRUE(doc_state("notes")["lock"].is_null());
    std::string tok = token("checkout", {"notes"});
    EXPECT_EQ(call("PUT", doc_url("notes"), tok, {}, "after expiry\n").status, 204);
    auto r = call("LOCK", doc_url("notes"), tok, {"Content-Type: text/xml", "Timeout: Second-3600"}, LOCK_BODY);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<D:timeout>Second-36"), std::string::npos) << r.body;
}

TEST_F(WebDavTest, OptionsAnnouncesWebDavLocking) {
    auto r = http("OPTIONS", doc_url("notes"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("DAV"), "1, 2");
}

}  // namespace
}  // namespace tessark::devserver::test
