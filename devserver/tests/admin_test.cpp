// The admin interface: injected faults, the request log, reset, and its own protection.
#include <chrono>

#include "hostile_answers.h"
#include "support.h"

namespace tessark::devserver::test {
namespace {

using FaultTest = DevServerTest;
using RequestLogTest = DevServerTest;
using AdminTest = DevServerTest;

// A fault with count 2 takes the place of the next two lock calls and answers each with 500. The
// third call reaches the real lock. The test then expects the fault table to be empty, so a
// counted fault is gone once its count is spent.
TEST_F(FaultTest, StatusForTheNextNCallsThenNormal) {
    std::string tok = token("checkout", {"report"});
    inject(Json{{"operation", "lock"}, {"status", 500}, {"count", 2}});
    EXPECT_EQ(call("POST", doc_url("report") + "/lock", tok).status, 500);
    EXPECT_EQ(call("POST", doc_url("report") + "/lock", tok).status, 500);
    // The lock is still null after the two 500 answers, which shows the injected answer replaced
    // the operation instead of running alongside it.
    EXPECT_TRUE(doc_state("report")["lock"].is_null()) << "an injected answer replaces the operation";
    EXPECT_EQ(call("POST", doc_url("report") + "/lock", tok).status, 200);
    EXPECT_EQ(admin("GET", "faults").json()["faults"].size(), 0u);
}

// An injected answer can carry a JSON body and extra headers. The test expects the body back with
// a JSON Content-Type even though the fault names no content type.
TEST_F(FaultTest, InjectedAnswerCarriesBodyAndHeaders) {
    std::string tok = token("checkout", {"report"});
    inject(Json{{"operation", "lock"},
                {"status", 200},
                {"body", Json{{"creator", "bob"}, {"stealable", true}, {"token", "opaquelocktoken:injected"}}},
                {"headers", {{"X-Injected", "yes"}}}});
    auto r = call("POST", doc_url("report") + "/lock", tok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["token"], "opaquelocktoken:injected");
    EXPECT_EQ(r.header("X-Injected"), "yes");
    EXPECT_NE(r.header("Content-Type").value_or("").find("json"), std::string::npos);
}

// A drop fault closes the connection without any HTTP answer. The client sees status 0 and a
// nonzero curl code. The next download is answered normally.
TEST_F(FaultTest, DroppedConnectionGivesNoHttpResponse) {
    std::string tok = token("checkout", {"report"});
    inject(Json{{"operation", "download"}, {"drop", true}});
    auto r = call("GET", doc_url("report") + "/download", tok);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.curl_code, 0);
    EXPECT_EQ(call("GET", doc_url("report") + "/download", tok).status, 200);
    Json log = requests();
    ASSERT_GE(log.size(), 2u);
    // The dropped request is the second-to-last log entry because the later successful download
    // comes after it. It is marked dropped and has a null status, since no answer was sent.
    EXPECT_EQ(log[log.size() - 2]["dropped"], true);
    EXPECT_TRUE(log[log.size() - 2]["status"].is_null());
}

// A delay holds the answer back but does not replace the operation. The checkout still answers 204
// after at least 400 ms, and the document ends up checked out by the default user.
TEST_F(FaultTest, DelayHoldsTheAnswerThenTheOperationRuns) {
    std::string tok = token("checkout", {"report"});
    inject(Json{{"operation", "checkout"}, {"delay_ms", 400}});
    auto start = std::chrono::steady_clock::now();
    auto r = call("POST", doc_url("report") + "/checkout", tok);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 204);
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    EXPECT_EQ(doc_state("report")["checked_out_by"], server->user);
}

// Both document and user must match before the fault applies. Tracing the calls: notes misses on
// document, bob misses on user, and the first matching report call is let through by skip 1. The
// second matching call gets 503. With no count given, the third matching call is answered normally
// again.
TEST_F(FaultTest, SkipDocumentAndUserNarrowTheFault) {
    std::string report = token("checkout", {"report", "notes"});
    std::string bob = token("checkout", {"report"}, "bob");
    inject(Json{{"operation", "status"}, {"status", 503}, {"skip", 1}, {"document", "report"}, {"user", server->user}});
    EXPECT_EQ(call("GET", doc_url("notes") + "/status", report).status, 200);  // other document
    EXPECT_EQ(call("GET", doc_url("report") + "/status", bob).status, 200);     // other user
    EXPECT_EQ(call("GET", doc_url("report") + "/status", report).status, 200);  // skipped
    EXPECT_EQ(call("GET", doc_url("report") + "/status", report).status, 503);
    EXPECT_EQ(call("GET", doc_url("report") + "/status", report).status, 200);
}

// A status fault on a 300000-byte PUT answers 507 and leaves the stored content exactly as it was
// before.
TEST_F(FaultTest, FaultOnAStreamingUploadLeavesTheContentAlone) {
    std::string tok = token("external_edit", {"notes"});
    std::string before = content("notes");
    inject(Json{{"operation", "put"}, {"status", 507}});
    auto r = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, std::string(300000, 'x'));
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(content("notes"), before);
}

// With drop_after_bytes 1000, a 3000000-byte PUT is cut off in mid-body and the content stays
// unchanged. The empty "Expect:" header stops curl from waiting for a 100-continue, so the body is
// sent straight away.
TEST_F(FaultTest, DropAfterBytesCutsTheConnectionInMidBody) {
    std::string tok = token("external_edit", {"notes"});
    std::string before = content("notes");
    inject(Json{{"operation", "put"}, {"drop_after_bytes", 1000}});
    auto r = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain", "Expect:"}, std::string(3000000, 'x'));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.curl_code, 0);
    EXPECT_EQ(content("notes"), before);
    Json log = requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["dropped"], true);
    // The log records the body bytes received before the cut, which is at least the 1000-byte
    // budget, and marks the entry as dropped.
    EXPECT_GE(log.back()["body_size"].get<uint64_t>(), 1000u);
    // A body that ends within the budget is answered as usual.
    inject(Json{{"operation", "put"}, {"drop_after_bytes", 1000}});
    // A five-byte body ends within the budget, so it gets a 2xx answer and is stored in full.
    auto small = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, "short");
    EXPECT_EQ(small.status / 100, 2) << small.status;
    EXPECT_EQ(content("notes"), "short");
}

// Two download faults are queued. The test expects the first download to take the one with a fixed
// signature and the second to take the one without a signature, which gets a generated signature.
// The metadata and lock answers are replaced by an oversized JSON body and a deeply nested one.
TEST_F(FaultTest, HostileAnswersReplaceTheOperation) {
    std::string tok = token("checkout", {"report"});
    inject(Json{{"operation", "metadata"}, {"answer", "oversized_json"}});
    inject(Json{{"operation", "lock"}, {"answer", "deep_json"}});
    inject(Json{{"operation", "download"}, {"answer", "signed_redirect"}, {"signature", "s1gnature0f-the-test"}});
    inject(Json{{"operation", "download"}, {"answer", "signed_redirect"}});

    // The metadata call posts a JSON array of document ids. The answer is exactly
    // OVERSIZED_JSON_BYTES long and still parses.
    auto oversized = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, "[\"report\"]");
    EXPECT_EQ(oversized.status, 200);
    EXPECT_EQ(oversized.body.size(), OVERSIZED_JSON_BYTES);
    EXPECT_FALSE(oversized.json().is_discarded()) << "well-formed, only too large";

    auto deep = call("POST", doc_url("report") + "/lock", tok);
    EXPECT_EQ(deep.status, 200);
    // The body contains DEEP_JSON_LEVELS opening brackets directly followed by a closing one.
    EXPECT_NE(deep.body.find(std::string(DEEP_JSON_LEVELS, '[') + "]"), std::string::npos);
    EXPECT_TRUE(doc_state("report")["lock"].is_null()) << "a hostile answer replaces the operation";

    auto signed_redirect = call("GET", doc_url("report") + "/download?view=1", tok);
    EXPECT_EQ(signed_redirect.status, 302);
    std::string location = signed_redirect.header("Location").value_or("");
    // The redirect keeps the original path and query ("?view=1"), then appends the expiry,
    // credential and the fault's signature as query parameters.
    EXPECT_EQ(location.rfind(doc_url("report") + "/download?view=1&X-Tk-Expires=", 0), 0u) << location;
    EXPECT_NE(location.find("&X-Tk-Credential=devserver%2Fdownload&X-Tk-Signature=s1gnature0f-the-test"), std::string::npos)
        << location;
    auto random = call("GET", doc_url("report") + "/download", tok);
    EXPECT_EQ(random.status, 302);
    EXPECT_NE(random.header("Location").value_or("").find("&X-Tk-Signature="), std::string::npos);
    // The signed address itself serves the document.
    EXPECT_EQ(call("GET", location, tok).status, 200);
}

// A short-storing server keeps the start of the body and answers for that part as if it were all.
TEST_F(FaultTest, StoreAtMostKeepsOnlyTheStartOfTheBody) {
    // store_at_most 4 stores only "0123" of the ten bytes but still answers 2xx. The second PUT
    // stores all ten bytes, so the test expects the fault to apply to one PUT only.
    std::string tok = token("external_edit", {"notes"});
    inject(Json{{"operation", "put"}, {"store_at_most", 4}});
    auto r = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, "0123456789");
    EXPECT_EQ(r.status / 100, 2) << r.status;
    EXPECT_EQ(content("notes"), "0123");
    auto whole = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, "0123456789");
    EXPECT_EQ(whole.status / 100, 2) << whole.status;
    EXPECT_EQ(content("notes"), "0123456789");
}

// A slow-reading server takes the body no faster than its rate: 300 kB at 150 kB/s take at least
// two seconds, and all of it arrives.
TEST_F(FaultTest, ReadBytesPerSecondTakesTheBodySlowly) {
    // At 150000 bytes per second, 300000 bytes need at least two seconds. The 1.9-second bound
    // leaves a tenth of a second of slack, and the full body must still arrive.
    std::string tok = token("external_edit", {"notes"});
    inject(Json{{"operation", "put"}, {"read_bytes_per_second", 150000}});
    auto start = std::chrono::steady_clock::now();
    auto r = call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain", "Expect:"}, std::string(300000, 'x'));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status / 100, 2) << r.status;
    EXPECT_GE(seconds, 1.9);
    EXPECT_EQ(content("notes"), std::string(300000, 'x'));
}

// Each of these is answered 400. They cover a missing or unknown operation, a fault with no
// effect, a status out of range, drop combined with a status or with drop_after_bytes, negative or
// zero limits, a zero count, a header name containing CR LF, an unknown or non-string answer, and
// an answer combined with a status. The array's first entry is valid, yet the table stays empty,
// so the batch is refused as a whole.
TEST_F(FaultTest, InvalidFaultsAreRefused) {
    std::vector<Json> bad = {
        Json{{"status", 500}},
        Json{{"operation", "nonsense"}, {"status", 500}},
        Json{{"operation", "lock"}},
        Json{{"operation", "lock"}, {"status", 99}},
        Json{{"operation", "lock"}, {"status", 500}, {"drop", true}},
        Json{{"operation", "put"}, {"drop", true}, {"drop_after_bytes", 10}},
        Json{{"operation", "put"}, {"drop_after_bytes", -1}},
        Json{{"operation", "put"}, {"read_bytes_per_second", 0}},
        Json{{"operation", "put"}, {"store_at_most", -1}},
        Json{{"operation", "lock"}, {"status", 500}, {"count", 0}},
        Json{{"operation", "lock"}, {"status", 500}, {"headers", {{"Bad\r\nHeader", "x"}}}},
        Json::array({Json{{"operation", "lock"}, {"status", 500}}, Json{{"operation", "x"}}}),
        Json{{"operation", "lock"}, {"answer", "gigantic"}},
        Json{{"operation", "lock"}, {"answer", "deep_json"}, {"status", 200}},
        Json{{"operation", "lock"}, {"answer", 1}},
    };
    for (const auto& f : bad) EXPECT_EQ(admin("POST", "faults", f).status, 400) << f.dump();
    EXPECT_EQ(admin("GET", "faults").json()["faults"].size(), 0u);
}

// The log keeps the user from the token even when the request is refused with 403. It keeps the
// query unchanged and stores header names in lower case. The bearer token is masked and the cookie
// value is hidden. A token that fails verification is logged with an empty user.
TEST_F(RequestLogTest, RecordsMethodPathQueryHeadersAndBodySizeWithCredentialsMasked) {
    std::string tok = token("checkout", {"budget"}, "log-user");
    auto r = call("GET", doc_url("budget") + "/checkout?_authenticator=abc&mode=x", tok, {"Cookie: __ac=secret-cookie", "X-Trace: 1"});
    ASSERT_EQ(r.status, 403);
    call("PUT", doc_url("budget"), tok, {"If: (<opaquelocktoken:x>)"}, "12345");
    call("GET", doc_url("budget") + "/status", "not-a-token");
    Json log = requests();
    ASSERT_EQ(log.size(), 3u);
    const Json& get = log[0];
    EXPECT_EQ(get["user"], "log-user");  // the user of the bearer token
    EXPECT_EQ(log[2]["user"], "");       // no valid token, no user
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["path"], "/docs/budget/checkout");
    EXPECT_EQ(get["query"], "_authenticator=abc&mode=x");
    EXPECT_EQ(get["operation"], "checkout");
    EXPECT_EQ(get["document"], "budget");
    EXPECT_EQ(get["status"], 403);
    EXPECT_EQ(get["headers"]["x-trace"], "1");
    std::string auth = get["headers"]["authorization"];
    EXPECT_EQ(auth.rfind("Bearer ***", 0), 0u) << auth;
    EXPECT_EQ(auth.find(tok), std::string::npos);
    EXPECT_EQ(get["headers"]["cookie"].get<std::string>().find("secret-cookie"), std::string::npos);
    EXPECT_EQ(log[1]["method"], "PUT");
    EXPECT_EQ(log[1]["body_size"], 5);
    EXPECT_EQ(log[1]["headers"]["if"], "(<opaquelocktoken:x>)");
    // Admin calls are not part of the log; "since" gives only newer entries.
    uint64_t last = admin("GET", "requests").json()["last"];
    call("GET", doc_url("budget") + "/status", tok);
    Json newer = admin("GET", "requests?since=" + std::to_string(last)).json()["requests"];
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0]["operation"], "status");
    // Two requests with the same token show the same mask; another token another one.
    EXPECT_EQ(newer[0]["headers"]["authorization"], get["headers"]["authorization"]);
}

// A missing or wrong X-Tessark-Admin-Key is answered 401, even on a known path. With the right
// key, an unknown path gives 404 and a null fault body gives 400.
TEST_F(AdminTest, NeedsTheAdminKey) {
    EXPECT_EQ(http("GET", server->admin + "/documents").status, 401);
    EXPECT_EQ(http("POST", server->admin + "/token", {"X-Tessark-Admin-Key: wrong"}, R"({"action":"checkout"})").status, 401);
    EXPECT_EQ(admin("GET", "documents").status, 200);
    EXPECT_EQ(admin("GET", "nothing-here").status, 404);
    EXPECT_EQ(admin("POST", "faults", Json()).status, 400);
}

// Reset clears the checkout and the lock, restores the original content, removes created
// documents, and empties the fault table and the request log. The final download answers 200,
// which shows the injected 500 fault is gone.
TEST_F(AdminTest, ResetBringsBackTheSampleDocuments) {
    std::string tok = token("checkout", {"report"});
    std::string original = content("report");
    ASSERT_EQ(call("POST", doc_url("report") + "/checkout", tok).status, 204);
    ASSERT_EQ(call("POST", doc_url("report") + "/lock", tok).status, 200);
    ASSERT_EQ(admin("POST", "documents", Json{{"id", "extra"}, {"content", "x"}}).status, 201);
    inject(Json{{"operation", "download"}, {"status", 500}});
    ASSERT_EQ(admin("POST", "reset").status, 204);
    Json state = doc_state("report");
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_EQ(content("report"), original);
    EXPECT_EQ(admin("GET", "documents/extra").status, 404);
    EXPECT_EQ(admin("GET", "faults").json()["faults"].size(), 0u);
    EXPECT_EQ(requests().size(), 0u);
    EXPECT_EQ(call("GET", doc_url("report") + "/download", tok).status, 200);
}

// The created document stores its content_base64 decoded, and its profile shapes the payload. With
// a form API and WebDAV for lock and upload, the payload has no "upload" or "lock" key. A
// duplicate id gives 409. An id or filename with path separators gives 400, and so does a form API
// combined with a tus upload.
TEST_F(AdminTest, CreatedDocumentsTakeProfileAndContent) {
    auto r = admin("POST", "documents", Json{{"id", "memo"},
                                             {"filename", "Memo.txt"},
                                             {"content_base64", "aGVsbG8="},
                                             {"profile", {{"api", "form"}, {"lock", "webdav"}, {"upload", "webdav"}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(content("memo"), "hello");
    Json p = payload("memo", token("checkout", {"memo"}));
    EXPECT_FALSE(p.contains("upload"));
    EXPECT_FALSE(p.contains("lock"));
    EXPECT_EQ(admin("POST", "documents", Json{{"id", "memo"}}).status, 409);
    EXPECT_EQ(admin("POST", "documents", Json{{"id", "../etc"}}).status, 400);
    EXPECT_EQ(admin("POST", "documents", Json{{"profile", {{"api", "form"}, {"upload", "tus"}}}}).status, 400);
    EXPECT_EQ(admin("POST", "documents", Json{{"filename", "a/b"}}).status, 400);
}

}  // namespace
}  // namespace tessark::devserver::test
