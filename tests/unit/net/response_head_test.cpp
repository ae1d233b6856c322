// The head of an answer read line by line: status line, headers, folded lines, interim
// answers, and lines that must not turn into headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessark/net/http/response_head.h"

using namespace tessark;
using namespace tessark::http;

namespace {

ResponseHead read_lines(const std::vector<std::string>& lines) {
    ResponseHead head;
    for (const auto& line : lines) read_head_line(head, line);
    return head;
}

}  // namespace

TEST(ResponseHead, StatusHeadersAndFoldedLines) {
    ResponseHead head = read_lines({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
                                    "Location: /api/upload/abc\r\n", "X-Long: a\r\n", "\t folded \r\n",
                                    "location: /second\r\n", "\r\n"});
    EXPECT_EQ(head.status, 201);
    EXPECT_EQ(head.reason, "Created");
    EXPECT_TRUE(head.headers_done);
    EXPECT_EQ(head.headers.at("LOCATION"), "/api/upload/abc");  // the first of repeated headers wins
    EXPECT_EQ(head.headers.at("X-Long"), "a folded");
}

TEST(ResponseHead, OddStatusLinesGiveNoStatus) {
    EXPECT_EQ(read_lines({"HTTP/1.1 99999999999999999999 Big\r\n"}).status, 0);
    EXPECT_EQ(read_lines({"HTTP/2\r\n"}).status, 0);
    EXPECT_FALSE(read_lines({"HTTP/1.1 100 Continue\r\n", "\r\n"}).headers_done);
}

// A server's bare carriage return must not smuggle a second header into a line, nor into a
// value that goes back to the server (the resumable upload sends "Upload-Offset" on).
TEST(ResponseHead, CarriageReturnsAndControlCharactersStayOut) {
    ResponseHead head = read_lines({"HTTP/1.1 204 No Content\r\n", "Lo999\r]Location: //evil.example\r\n",
                                    "Upload-Offset: 5\rX-Injected: 1\r\n", std::string("X-Nul: a\0b\r\n", 12)});
    EXPECT_EQ(head.headers.count("Lo999\r]Location"), 0u);
    EXPECT_EQ(head.headers.count("Location"), 0u);
    EXPECT_EQ(head.headers.at("Upload-Offset"), "5 X-Injected: 1");
    EXPECT_EQ(head.headers.at("X-Nul"), "a b");
    EXPECT_EQ(head.headers.size(), 2u);
}
