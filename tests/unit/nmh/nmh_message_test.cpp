// The wire format and the host loop, in process over in-memory streams.
#include <gtest/gtest.h>

#include <stdexcept>

#include "nmh/message.h"
#include "nmh/native_messaging_host.h"
#include "nmh_wire.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/json_reader.h"

namespace tessark::nmh {
namespace {

using test::frame;
using test::frame_bytes;
using test::split_replies;

// Runs the framed JSON wire format and NativeMessagingHost against in-memory MemoryStreams.
// Message::encode writes a four-byte native-order length, then compact JSON with non-ASCII
// characters escaped. Message::receive reads one frame, or throws EndOfInput or MalformedMessage.
// NativeMessagingHost reads requests in a loop, calls the Operations entry named by op, and writes
// one framed reply each. run_main_loop returns 0 on clean end of input or closed output, and 1
// after malformed input or a throwing handler. The helpers frame, frame_bytes and split_replies
// build and split frames.
TEST(Message, EncodesCompactAsciiJsonWithNativeLengthPrefix) {
    Json data = Json::object();
    data["text"] = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80";  // Grüße € 😀
    data["n"] = 1;
    const std::string framed = Message(data).encode();
    const std::string expected = R"({"text":"Gr\u00fc\u00dfe \u20ac \ud83d\ude00","n":1})";
    ASSERT_EQ(framed.size(), 4 + expected.size());
    std::uint32_t length;
    // memcpy reads the prefix in the machine's own byte order without an unaligned read, and that
    // value must equal the body's size.
    std::memcpy(&length, framed.data(), 4);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(framed.substr(4), expected);
}

TEST(Message, ReceivesAMessageThatArrivesByteByByte) {
    MemoryStreams streams(frame(R"({"op":"x","tabID":3})") + frame(R"({"op":"y"})"));
    // max_chunk = 1 limits each read to one byte, so receive must keep reading until the prefix
    // and the body are both complete.
    streams.max_chunk = 1;
    EXPECT_EQ(Message::receive(streams).data()["tabID"], 3);
    EXPECT_EQ(Message::receive(streams).data()["op"], "y");
    // After two frames the input ends exactly at a frame boundary, which counts as EndOfInput and
    // not as MalformedMessage.
    EXPECT_THROW(Message::receive(streams), EndOfInput);
}

TEST(Message, ALargeDeclaredLengthWithoutDataIsMalformedNotAnAllocation) {
    // 4 GiB announced, a few bytes sent: the reader must fail on the missing bytes instead of
    // reserving the announced size.
    MemoryStreams streams(frame_bytes(R"({"op":"x"})", 0xFFFFFFFFu));
    // frame_bytes writes the given length instead of the body's real size; 0xFFFFFFFF is the
    // largest value the four bytes can hold.
    EXPECT_THROW(Message::receive(streams), MalformedMessage);
}

struct MalformedCase {
    const char* name;
    std::string input;
};

class MalformedInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedInput, EndsTheHostWithStatusOneAndNoReply) {
    MemoryStreams streams(GetParam().input);
    NativeMessagingHost host(default_operations(), streams);
    // Every malformed frame makes run_main_loop return 1 without writing anything, not even an
    // error reply.
    EXPECT_EQ(host.run_main_loop(), 1);
    EXPECT_EQ(streams.output, "");
}

// A depth of exactly MAX_JSON_DEPTH arrays inside the outer object already gives MAX_JSON_DEPTH +
// 1 levels, one too many. NestingToTheBoundIsAnswered uses one array fewer.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedInput,
    ::testing::Values(
        MalformedCase{"TruncatedLengthOneByte", std::string("\x05", 1)},
        MalformedCase{"TruncatedLengthThreeBytes", std::string("\x05\x00\x00", 3)},
        MalformedCase{"TruncatedBody", frame_bytes(R"({"op":"getVersionInfo"})", 40)},
        // A body cut short that is still valid JSON must not be answered as if whole.
        MalformedCase{"TruncatedBodyThatParses", frame_bytes("{}", 3)},
        MalformedCase{"EmptyBody", frame("")},
        MalformedCase{"BadUtf8Lone", frame("{\"op\":\"\xff\"}")},
        MalformedCase{"BadUtf8Overlong", frame("{\"op\":\"\xc0\xaf\"}")},
        MalformedCase{"BadUtf8Surrogate", frame("{\"op\":\"\xed\xa0\x80\"}")},
        MalformedCase{"BadJson", frame(R"({"op":)")},
        MalformedCase{"TrailingGarbage", frame(R"({"op":"x"} x)")},
        MalformedCase{"NotAnObject", frame(R"(["op","getVersionInfo"])")},
        MalformedCase{"MissingOp", frame(R"({"tabID":1})")},
        MalformedCase{"NestedTenThousandDeep",
                      frame(R"({"op":"getVersionInfo","payload":)" + std::string(10000, '[') + std::string(10000, ']') + "}")},
        MalformedCase{"NestedOneLevelTooDeep", frame(R"({"op":"getVersionInfo","payload":)" +
                                                     std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']') + "}")}),
    [](const auto& info) { return std::string(info.param.name); });

// A message of `size` bytes that is a valid request.
std::string padded_request(std::size_t size) {
    std::string head = R"({"op":"getVersionInfo","pad":")";
    // For size 100 the head is 30 bytes, the padding 68 x characters, and the closing quote and
    // brace 2, giving exactly 100. size must be at least head.size() + 2.
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(Message, TheLengthBoundDecidesBeforeTheBodyIsRead) {
    // At the bound the reader goes on to the body (here cut short); one byte more is refused
    // from the length alone.
    struct Case {
        std::uint32_t declared;
        const char* failure;
    };
    // At MAX_MESSAGE_SIZE the length is accepted and the short body fails with "input ended". One
    // byte more is refused with a message naming the limit, before any body byte is read.
    for (const Case c : {Case{MAX_MESSAGE_SIZE, "input ended"}, Case{MAX_MESSAGE_SIZE + 1, "exceeds the limit"}}) {
        MemoryStreams streams(frame_bytes(R"({"op":"getVersionInfo"})", c.declared));
        try {
            Message::receive(streams);
            ADD_FAILURE() << "a message of " << c.declared << " bytes was read";
        } catch (const MalformedMessage& e) {
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
        }
    }
    // A whole, valid request past the bound gets no answer.
    MemoryStreams streams(frame(padded_request(MAX_MESSAGE_SIZE + 1)));
    NativeMessagingHost host(default_operations(), streams);
    EXPECT_EQ(host.run_main_loop(), 1);
    EXPECT_EQ(streams.output, "");
}

TEST(Message, NestingToTheBoundIsAnswered) {
    // MAX_JSON_DEPTH - 1 arrays plus the outer object reach exactly MAX_JSON_DEPTH levels, which
    // is accepted. The unknown op gets its error reply, and the loop ends with 0 at end of input.
    MemoryStreams streams(frame(R"({"op":"nope","payload":)" + std::string(MAX_JSON_DEPTH - 1, '[') +
                                std::string(MAX_JSON_DEPTH - 1, ']') + "}"));
    NativeMessagingHost host(default_operations(), streams);
    EXPECT_EQ(host.run_main_loop(), 0);
    ASSERT_EQ(split_replies(streams.output).size(), 1u);
}

TEST(MalformedInputAfterAnswer, KeepsTheEarlierReply) {
    // The first frame is answered before the second, a bare brace, fails to parse. The reply
    // already written stays in the output even though the result is 1.
    MemoryStreams streams(frame(R"({"op":"nope"})") + frame("{"));
    NativeMessagingHost host(default_operations(), streams);
    EXPECT_EQ(host.run_main_loop(), 1);
    EXPECT_EQ(split_replies(streams.output).size(), 1u);
}

TEST(NativeMessagingHost, EndOfInputBeforeAnyByteEndsWithZero) {
    MemoryStreams streams;
    EXPECT_EQ(NativeMessagingHost(default_operations(), streams).run_main_loop(), 0);
    EXPECT_EQ(streams.output, "");
}

TEST(NativeMessagingHost, AnswersVersionInfoWithKeysInOrder) {
    MemoryStreams streams(frame(R"({"protocolVersion":1,"op":"getVersionInfo","tabID":7})"));
    EXPECT_EQ(NativeMessagingHost(default_operations(), streams).run_main_loop(), 0);
    const auto replies = split_replies(streams.output);
    ASSERT_EQ(replies.size(), 1u);
    Json info = Json::object();
    info["tessarkVersion"] = version();
    info["osinfo"] = osinfo();
    info["osinfoVersion"] = osinfo_version();
    info["osinfoName"] = osinfo_name();
    info["platform"] = TESSARK_PLATFORM;
    // The reply repeats protocolVersion, then op as responseOp, then tabID, then status and
    // payload, and is compared as exact text. The key order of the version info therefore matters
    // too.
    const std::string expected = R"({"protocolVersion":1,"responseOp":"getVersionInfo","tabID":7,"status":"ok",)"
                                 R"("payload":{"versionInfo":)" + info.dump() + "}}";
    EXPECT_EQ(replies[0].text, expected);
    // One answered message leaves a single line feed on the error stream.
    EXPECT_EQ(streams.error, "\n");
}

TEST(NativeMessagingHost, UnknownOpIsAnsweredAndTheHostGoesOn) {
    MemoryStreams streams(frame(R"({"op":"frobnicate","payload":{"a":[1,2]}})") +
                          frame(R"({"op":5,"tabID":"t"})") + frame(R"({"op":"getVersionInfo","tabID":8})"));
    EXPECT_EQ(NativeMessagingHost(default_operations(), streams).run_main_loop(), 0);
    const auto replies = split_replies(streams.output);
    ASSERT_EQ(replies.size(), 3u);
    // An unknown op gets status error, errorType unknownOp and the whole request echoed as
    // receivedMessage. tabID is null when the request had none.
    EXPECT_EQ(replies[0].text,
              R"({"protocolVersion":1,"responseOp":"frobnicate","tabID":null,"status":"error",)"
              R"("payload":{"errorType":"unknownOp","receivedMessage":{"op":"frobnicate","payload":{"a":[1,2]}}}})");
    // An op that is not text cannot name an operation; it is echoed like any unknown one.
    EXPECT_EQ(replies[1].json["responseOp"], 5);
    EXPECT_EQ(replies[1].json["tabID"], "t");
    EXPECT_EQ(replies[1].json["payload"]["errorType"], "unknownOp");
    EXPECT_EQ(replies[2].json["status"], "ok");
    EXPECT_EQ(replies[2].json["tabID"], 8);
}

TEST(NativeMessagingHost, HandlerFailureIsAnsweredThenEndsWithOne) {
    Operations ops;
    ops["explode"] = [](const Request&) -> OperationResult { throw std::runtime_error("boom"); };
    ops["fine"] = [](const Request&) -> OperationResult { return {"ok", Json::object()}; };
    MemoryStreams streams(frame(R"({"op":"explode","tabID":4})") + frame(R"({"op":"fine"})"));
    // The throwing handler is answered with an error reply. The loop then stops with 1, so the
    // second message is never read.
    EXPECT_EQ(NativeMessagingHost(ops, streams).run_main_loop(), 1);
    const auto replies = split_replies(streams.output);
    ASSERT_EQ(replies.size(), 1u);  // nothing read after the failure
    const auto& r = replies[0].json;
    EXPECT_EQ(r["responseOp"], "explode");
    EXPECT_EQ(r["tabID"], 4);
    EXPECT_EQ(r["status"], "error");
    const auto& p = r["payload"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    // The payload keys must come in this order. exception joins the exception's type name and
    // what(), and the traceback must contain the message text.
    EXPECT_EQ(keys, (std::vector<std::string>{"errorType", "exception", "traceback", "receivedMessage"}));
    EXPECT_EQ(p["errorType"], "requestHandlerException");
    EXPECT_EQ(p["exception"], "std::runtime_error: boom");
    EXPECT_NE(p["traceback"].get<std::string>().find("boom"), std::string::npos);
    EXPECT_EQ(p["receivedMessage"], Json::parse(R"({"op":"explode","tabID":4})"));
}

TEST(NativeMessagingHost, HandlerSeesRequestFieldsWithTheirDefaults) {
    Json seen;
    Operations ops;
    ops["look"] = [&](const Request& r) -> OperationResult {
        seen = Json::array({r.protocol_version, r.op, r.tab_id, r.payload});
        return {"ok", r.payload};
    };
    MemoryStreams streams(frame(R"({"op":"look"})") + frame(R"({"protocolVersion":2,"op":"look","tabID":1,"payload":{"k":"v"}})"));
    NativeMessagingHost host(ops, streams);
    // process_next_message handles exactly one frame, so the handler's view can be checked between
    // the two requests.
    host.process_next_message();
    // A request without protocolVersion, tabID or payload reaches the handler with null, null and
    // an empty object.
    EXPECT_EQ(seen, Json::parse(R"([null,"look",null,{}])"));
    host.process_next_message();
    EXPECT_EQ(seen, Json::parse(R"([2,"look",1,{"k":"v"}])"));
    // The reply's payload is the one the handler returned, here the request's own payload.
    EXPECT_EQ(split_replies(streams.output)[1].json["payload"], Json::parse(R"({"k":"v"})"));
}

TEST(NativeMessagingHost, ClosedOutputEndsWithZero) {
    MemoryStreams streams(frame(R"({"op":"getVersionInfo"})"));
    streams.output_closed = true;
    // A closed output ends the loop with 0, the same result as a clean end of input.
    EXPECT_EQ(NativeMessagingHost(default_operations(), streams).run_main_loop(), 0);
}

TEST(NativeMessagingHost, LineFeedOnErrorStreamOnlyWhenThereIsOne) {
    MemoryStreams with(frame(R"({"op":"a"})") + frame(R"({"op":"b"})"));
    NativeMessagingHost(default_operations(), with).run_main_loop();
    // Each answered message adds one line feed, here two for two unknown ops.
    EXPECT_EQ(with.error, "\n\n");

    MemoryStreams without(frame(R"({"op":"a"})"));
    // Without an error stream the reply still goes out, and nothing is written to the error text.
    without.with_error_stream = false;
    EXPECT_EQ(NativeMessagingHost(default_operations(), without).run_main_loop(), 0);
    EXPECT_EQ(split_replies(without.output).size(), 1u);
    EXPECT_EQ(without.error, "");
}

}  // namespace
}  // namespace tessark::nmh
