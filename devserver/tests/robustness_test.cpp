// Malformed input: clear 4xx answers, and the server stays up (the fixture checks that the
// process is alive after every test).
#include "support.h"

namespace tessark::devserver::test {
namespace {

using RobustnessTest = DevServerTest;

TEST_F(RobustnessTest, UnknownPathsAndMethods) {
    std::string tok = token("checkout", {"report"});
    EXPECT_EQ(http("GET", server->url + "/nothing").status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/", tok).status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/..%2F..%2Fetc/download", tok).status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/report/download/extra", tok).status, 404);
    EXPECT_EQ(call("GET", server->url + "/docs/" + std::string(200, 'a') + "/download", tok).status, 404);
    auto r = call("DELETE", doc_url("report"), tok);
    EXPECT_EQ(r.status, 405);
    EXPECT_NE(r.header("Allow").value_or("").find("LOCK"), std::string::npos);
    EXPECT_EQ(call("BREW", doc_url("report") + "/checkout", tok).status, 405);
    EXPECT_EQ(call("GET", doc_url("report") + "/lock", tok).status, 405);
}

TEST_F(RobustnessTest, OversizedSmallBodiesGet413) {
    std::string tok = token("checkout", {"report", "notes"});
    std::string big(2 * 1024 * 1024, '[');
    EXPECT_EQ(call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, big).status, 413);
    EXPECT_EQ(call("LOCK", doc_url("notes"), tok, {"Content-Type: text/xml"}, std::string(100000, '<')).status, 413);
    EXPECT_EQ(call("POST", doc_url("report") + "/checkin", tok, {"Content-Type: application/json"}, big).status, 413);
}

TEST_F(RobustnessTest, JunkBodiesOnEveryEndpoint) {
    std::string tok = token("checkout", {"report", "budget", "notes"});
    std::vector<std::string> junk = {std::string("\0\xff\xfe{[<", 7), "{\"comment\": 42}", "<a>", "--x\r\n\r\n",
                                     std::string(70000, 'z')};
    struct Route {
        const char* method;
        std::string path;
        std::string content_type;
    };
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
            EXPECT_GE(r.status, 200) << route.method << " " << route.path;
            EXPECT_LT(r.status, 500) << route.method << " " << route.path << ": " << r.body;
        }
}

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
        std::string reply = raw_exchange(server->port, req, 3000);
        if (!reply.empty()) {
            ASSERT_GE(reply.size(), 12u) << reply;
            int status = std::stoi(reply.substr(9, 3));
            EXPECT_GE(status, 400) << req.substr(0, 60);
            EXPECT_LT(status, 500) << req.substr(0, 60);
        }
    }
    EXPECT_EQ(http("GET", server->url + "/").status, 200);
}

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
