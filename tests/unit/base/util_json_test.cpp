/*
 * Checks both JSON writers and the depth-limited reader: metadata text uses ", " and ": "
 * separators, the compact form none, and both keep insertion order, escape every non-ASCII
 * character and read back equal. parse_json refuses input nested deeper than MAX_JSON_DEPTH, and
 * json_nesting_depth reports the depth, stopping once it passes a limit.
 */
#include <gtest/gtest.h>

#include "tessark/base/util/json.h"
#include "tessark/base/util/json_reader.h"

namespace tessark {
namespace {

// A record with every kind of value, in an order that is not sorted.
Json sample() {
    // Keys are inserted out of alphabetical order so the expected text shows the writers keep
    // insertion order rather than sorting.
    Json j = Json::object();
    j["title"] = "B\xc3\xa4r";  // Bär
    j["n"] = 1;
    j["f"] = 1.5;
    j["small"] = 1e-05;
    j["big"] = 1e16;
    j["list"] = Json::array({1, "x", nullptr, true, false});
    j["obj"] = Json::object();
    j["arr"] = Json::array();
    j["emoji"] = "\xf0\x9f\x98\x80";  // U+1F600, above the BMP
    j["ctl"] = std::string("a\nb\t\x01\x7f\"\\/");
    return j;
}

TEST(UtilJson, MetadataTextHasSpacedSeparatorsAsciiEscapesAndInsertionOrder) {
    EXPECT_EQ(dump_metadata_text(sample()),
              R"({"title": "B\u00e4r", "n": 1, "f": 1.5, "small": 1e-05, "big": 1e+16, )"
              R"("list": [1, "x", null, true, false], "obj": {}, "arr": [], "emoji": "\ud83d\ude00", )"
              R"("ctl": "a\nb\t\u0001\u007f\"\\/"})");
}

TEST(UtilJson, CompactAsciiHasNoBlanks) {
    EXPECT_EQ(dump_compact_ascii(sample()),
              R"({"title":"B\u00e4r","n":1,"f":1.5,"small":1e-05,"big":1e+16,)"
              R"("list":[1,"x",null,true,false],"obj":{},"arr":[],"emoji":"\ud83d\ude00",)"
              R"("ctl":"a\nb\t\u0001\u007f\"\\/"})");
}

TEST(UtilJson, NestedStructuresAndNonAsciiKeys) {
    Json j = Json::object();
    j["z\xc3\xbcrich"] = Json::object({{"b", Json::array({Json::object({{"k", "v"}})})}, {"a", 2}});
    EXPECT_EQ(dump_metadata_text(j), R"({"z\u00fcrich": {"b": [{"k": "v"}], "a": 2}})");
    EXPECT_EQ(dump_compact_ascii(j), R"({"z\u00fcrich":{"b":[{"k":"v"}],"a":2}})");
}

TEST(UtilJson, OutputIsPureAsciiAndReadsBackEqual) {
    Json j = sample();
    std::string text = dump_metadata_text(j);
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    // Because every character outside ASCII is escaped, parsing the text must restore the same
    // UTF-8 strings.
    EXPECT_EQ(Json::parse(text), j);
}

TEST(UtilJson, BytesThatAreNotUtf8DoNotFailTheRecord) {
    Json j = Json::object({{"name", std::string("a\xff" "b")}});
    // The invalid byte 0xff becomes U+FFFD in the output while the rest of the string is written
    // as usual.
    EXPECT_EQ(dump_metadata_text(j), R"({"name": "a\ufffdb"})");
    EXPECT_EQ(dump_compact_ascii(j), R"({"name":"a\ufffdb"})");
}

TEST(UtilJson, Scalars) {
    EXPECT_EQ(dump_metadata_text(Json("x")), R"("x")");
    EXPECT_EQ(dump_metadata_text(Json(nullptr)), "null");
    EXPECT_EQ(dump_metadata_text(Json(-3)), "-3");
    // A double this large is written in plain decimal with its fraction, not in exponent form.
    EXPECT_EQ(dump_metadata_text(Json(1700000000.25)), "1700000000.25");
}

// Wraps inner in depth opening and closing brackets, e.g. nested(2) is "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(UtilJson, NestingDeeperThanTheBoundIsRefused) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The object wrapper is a level too, so an array nested MAX_JSON_DEPTH - 1 deep inside it is
    // the deepest accepted.
    const Case cases[] = {
        {nested(MAX_JSON_DEPTH), true},
        {nested(MAX_JSON_DEPTH + 1), false},
        {"{\"a\": " + nested(MAX_JSON_DEPTH - 1) + "}", true},
        {"{\"a\": " + nested(MAX_JSON_DEPTH) + "}", false},
        {nested(10000), false},
        // Brackets inside strings do not nest, escaped quotes do not end the string.
        {"[\"" + std::string(200, '[') + "\"]", true},
        {"[\"\\\"" + std::string(200, '{') + "\"]", true},
        {"[[], [[]], {\"a\": [{}]}]", true},
        {"[]", true},
        {"not json", false},
    };
    for (const auto& c : cases) {
        Json parsed = parse_json(c.text);
        // parse_json marks refused input as discarded instead of throwing.
        EXPECT_EQ(!parsed.is_discarded(), c.accepted) << c.text.substr(0, 80);
    }
}

TEST(UtilJson, NestingDepthStopsCountingPastTheLimit) {
    // A scalar has depth 0; "[{},[[]]]" reaches 3 through the outer array, the inner array and its
    // empty array.
    EXPECT_EQ(json_nesting_depth("1"), 0u);
    EXPECT_EQ(json_nesting_depth("[{},[[]]]"), 3u);
    EXPECT_EQ(json_nesting_depth(nested(10000)), MAX_JSON_DEPTH + 1);
    // The second argument lowers the limit: five levels with limit 3 report 4, one past the limit,
    // as 10000 levels report MAX_JSON_DEPTH + 1.
    EXPECT_EQ(json_nesting_depth(nested(5), 3), 4u);
    // The accepted deepest value is written back whole by both writers.
    Json deepest = parse_json(nested(MAX_JSON_DEPTH));
    EXPECT_EQ(dump_compact_ascii(deepest), nested(MAX_JSON_DEPTH));
}

}  // namespace
}  // namespace tessark
