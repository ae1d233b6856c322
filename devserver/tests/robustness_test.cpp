// Malformed input: clear 4xx answers, and the server stays up (the fixture checks that the
// process is alive after every test).
#include "support.h"

namespace tessark::devserver::test {
namespace {

using RobustnessTest = DevServerTest;

// Each unknown path must get 404, and each known route called with a method it does not serve must
// get 405. The DELETE answer must also list LOCK in its Allow header, so the 405 names the methods
// the route does take.
TEST_F(RobustnessTest, UnknownPathsAndMethods) {
    std::string tok = token("checkout", {"report"});
    EXPECT_EQ(http("GET", server->url + "/nothing").status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/", tok).status, 404);
    // A document id with percent-encoded "../" segments must be answered like any other unknown
    // document, with 404.
    EXPECT_EQ(call("GET", server->url + "/docs/..%2F..%2Fetc/download", tok).status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/report/download/extra", tok).status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/" + std::string(200, 'a') + "/download", tok).status, 404);
    auto r = call("DELETE", doc_url("report"), tok);
    EXPECT_EQ(r.status, 405);
    // value_or("") makes a missing Allow header fail the find instead of throwing.
    EXPECT_NE(r.header("Allow").value_or("").find("LOCK"), std::string::npos);
    // An invented method on a real route also gets 405, the same as a known method the route does
    // not serve.
    EXPECT_EQ(call("BREW", doc_url("report") + "/checkout", tok).status, 405);
    EXPECT_EQ(call("GET", doc_url("report") + "/lock", tok).status, 405);
}

// Each body is larger than its route accepts, so every call must get 413: 2 MiB for the JSON
// routes and 100000 bytes for the LOCK XML body.
TEST_F(RobustnessTest, OversizedSmallBodiesGet413) {
    std::string tok = token("checkout", {"report", "notes"});
    // 2 * 1024 * 1024 = 2097152 opening brackets is also JSON that never closes. The test only
    // passes if the size check answers 413 rather than a parse error answering 400.
    std::string big(2 * 1024 * 1024, '[');
    EXPECT_EQ(call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, big).status, 413);
    EXPECT_EQ(call("LOCK", doc_url("notes"), tok, {"Content-Type: text/xml"}, std::string(100000, '<')).status, 413);
    EXPECT_EQ(call("POST", doc_url("report") + "/checkin", tok, {"Content-Type: application/json"}, big).status, 413);
}

// Every junk body goes to every route, 5 × 8 = 40 requests. Each must get an answer, and none may
// be a 5xx.
TEST_F(RobustnessTest, JunkBodiesOnEveryEndpoint) {
    std::string tok = token("checkout", {"report", "budget", "notes"});
    // The first body is built with an explicit length so its leading NUL byte does not end the
    // string. The 70000-byte body is past 65536.
    std::vector<std::string> junk = {std::string("\0\xff\xfe{[<", 7), "{\"comment\": 42}", "<a>", "--x\r\n\r\n",
                                     std::string(70000, 'z')};
    struct Route {
        const char* method;
        std::string path;
        std::string content_type;
    };
    // With boundary=x, the body "--x\r\n\r\n" opens a part that never closes. With boundary=--x
    // the delimiter is "----x", so the same body has no delimiter at all. A Content-Type with no
    // boundary is a third case.
    std::vector<Route> routes = {
        {"POST", "/tessark/metadata", "application/json"},
        {"POST", "/docs/report/checkin", "application/json"},
        {"POST", "/docs/budget/checkin-with-comment", "multipart/form-data; boundary=x"},
        {"POST", "/docs/budget/checkin-with-comment", "multipart/form-data"},
        {"POST", "/docs/budget/upload-form", "multipart/form-data; boundary=--x"},
        {"LOCK", "/docs/notes", "text/xml"},
        {"POST", "/docs/report/lock", "application/json"},
        {"POST", "/docs/report/checkout", "application/json"},
    };
    for (const auto& route : routes)
        for (const auto& body : junk) {
            auto r = call(route.method, server->url + route.path, tok, {"Content-Type: " + route.content_type}, body);
            // A status below 200 means curl received no answer and left the status at 0, for
            // example when the connection was dropped.
            EXPECT_GE(r.status, 200) << route.method << " " << route.path;
            EXPECT_LT(r.status, 500) << route.method << " " << route.path << ": " << r.body;
        }
}

// The requests go over a plain socket, so broken request lines, headers and framing reach the
// server exactly as written. An empty reply is accepted, but any reply must carry a 4xx status.
// The final GET shows the server still serves after all of them.
TEST_F(RobustnessTest, MalformedHttpOnTheWire) {
    std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n",
        "POST /tessark/metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
        "POST /tessark/metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n0\r\n\r\n",
        "PUT /docs/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc",
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
    };
    for (const auto& req : requests) {
        // The PUT promises 10 body bytes but sends 3, so the server is left waiting. The 3000 ms
        // read window then ends with an empty reply or a 4xx.
        std::string reply = raw_exchange(server->port, req, 3000);
        if (!reply.empty()) {
            // In "HTTP/1.1 400 Bad Request", characters 9–11 are "400". At least 12 bytes are
            // needed for substr(9, 3) to hold all three digits, and stoi throws if they are not a
            // number.
            ASSERT_GE(reply.size(), 12u) << reply;
            int status = std::stoi(reply.substr(9, 3));
            EXPECT_GE(status, 400) << req.substr(0, 60);
            EXPECT_LT(status, 500) << req.substr(0, 60);
        }
    }
    EXPECT_EQ(http("GET", server->url + "/").status, 200);
}

TEST_F(RobustnessTest, JunkInTheProtocolHeadersGetsClear4xx) {
    // Every header the WebDAV and resumable-upload routes read, with values a parser can trip
    // over: unbalanced lists, huge or negative numbers, bytes that are not text.
    std::string tok = token("checkout", {"report", "notes"});
    // The report is checked out before the loop, so its upload routes run against a checked-out
    // document.
    ASSERT_EQ(call("POST", doc_url("report") + "/checkout", tok).status, 204);
    const std::vector<std::string> values = {"", "(", "(<", "(<>)", "<a>", "(Not)", "([etag])", "(Not <x>)",
                                             std::string(5000, '('), "Second-99999999999999999999", "Second--1",
                                             "-1", "1e9", "18446744073709551616", " 5", "0x10", "filename !!!",
                                             ",", "a b c", "0.2.2", std::string("\xff\xfe\x01", 3)};
    const std::vector<std::string> names = {"If", "Timeout", "Depth", "Lock-Token", "Upload-Length", "Upload-Offset",
                                            "Upload-Metadata", "Tus-Resumable", "Content-Type"};
    struct Route {
        const char* method;
        std::string path;
        std::string body;
    };
    const std::vector<Route> routes = {{"LOCK", "/docs/notes", LOCK_BODY}, {"LOCK", "/docs/notes", ""},
                                       {"UNLOCK", "/docs/notes", ""},       {"PUT", "/docs/notes", "data"},
                                       {"POST", "/docs/report/upload", ""}, {"PATCH", "/docs/report/upload/0123abcd", "xx"}};
    // 6 routes × 9 header names × 21 values = 1134 requests, and none may go unanswered or get a
    // 5xx.
    for (const auto& route : routes)
        for (const auto& name : names)
            for (const auto& value : values) {
                auto r = call(route.method, server->url + route.path, tok, {name + ": " + value}, route.body);
                EXPECT_GE(r.status, 200) << route.method << " " << route.path << " " << name << ": " << value;
                EXPECT_LT(r.status, 500) << route.method << " " << route.path << " " << name << ": " << value << " -> "
                                         << r.body;
                // A LOCK that succeeds leaves notes locked for every later request. The admin call
                // clears the lock so each value starts from an unlocked document.
                if (r.status == 200 && std::string(route.method) == "LOCK")
                    admin("POST", "documents/notes/state", Json{{"lock", nullptr}});
            }
}

// Each odd claim set replaces the token's claims through the admin token call. Each token is then
// sent by two methods to five paths, 7 × 2 × 5 = 70 requests.
TEST_F(RobustnessTest, TokensWithClaimsOfTheWrongShapeAreRefusedNotFatal) {
    // Signed by the server, so only the claims' shapes are odd.
    const std::vector<Json> claims = {Json{{"documents", "report"}},
                                      Json{{"documents", Json::array({1, nullptr, Json{{"a", 1}}})}},
                                      Json{{"documents", Json::array({Json{{"ticket", 5}}})}},
                                      Json{{"documents", Json::array({Json{{"template", 1}, {"ticket", "abcdef0123"}}})}},
                                      Json{{"exp", "soon"}},
                                      Json{{"sub", 5}},
                                      Json{{"url", nullptr}}};
    for (const auto& odd : claims) {
        std::string tok = token("checkout", {"report"}, "", Json{{"claims", odd}});
        for (const char* method : {"POST", "GET"})
            for (const std::string path : {"/tessark/metadata", "/tessark_checkout_url", "/docs/report/status",
                                           "/docs/report/checkout", "/docs/report/download"}) {
                // A POST sends the claim's "documents" value as its body, or [] when the key is
                // absent. For {"documents":"report"} the body is "\"report\"", a JSON string where
                // an array is expected.
                auto r = call(method, server->url + path, tok, {"Content-Type: application/json"},
                              std::string(method) == "POST" ? odd.value("documents", Json::array()).dump() : "");
                EXPECT_GE(r.status, 200) << odd.dump() << " " << method << " " << path;
                EXPECT_LT(r.status, 500) << odd.dump() << " " << method << " " << path << " -> " << r.body;
            }
    }
}

// A PUT announces 1000000 bytes but sends only 5000, and the connection closes after 300 ms. The
// document must be unchanged, and a later complete PUT must still get 204, so the cut-off body
// neither reached the content nor blocks the next write.
TEST_F(RobustnessTest, ClientGoingAwayMidUploadLeavesNoTrace) {
    std::string tok = token("external_edit", {"notes"});
    std::string before = content("notes");
    std::string request = "PUT /docs/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + tok +
                          "\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 'x');
    raw_exchange(server->port, request, 300);
    EXPECT_EQ(content("notes"), before);
    EXPECT_EQ(call("PUT", doc_url("notes"), tok, {}, "after\n").status, 204);
}

}  // namespace
}  // namespace tessark::devserver::test
