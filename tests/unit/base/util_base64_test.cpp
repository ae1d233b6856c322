/*
 * Checks the base64 utility in both alphabets: the RFC 4648 examples round-trip, URL output omits
 * padding unless asked while its decoder takes either form, every byte value survives both
 * encoders, and malformed text yields an empty optional.
 */
#include <gtest/gtest.h>

#include "tessark/base/util/base64.h"

namespace tessark {
namespace {

struct Vector {
    const char* plain;
    const char* standard;
};

// RFC 4648, section 10.
const Vector RFC_VECTORS[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};

TEST(UtilBase64, StandardVectorsRoundTrip) {
    for (const auto& v : RFC_VECTORS) {
        EXPECT_EQ(base64::encode(v.plain), v.standard) << v.plain;
        EXPECT_EQ(base64::decode(v.standard), std::string(v.plain)) << v.standard;
    }
}

TEST(UtilBase64, UrlFormWithAndWithoutPadding) {
    // These three bytes make one 24-bit group whose 6-bit indexes are 62, 63, 63, 62, the only two
    // characters in which the standard and URL alphabets differ.
    const std::string bytes("\xfb\xff\xfe", 3);  // standard "+//+"
    EXPECT_EQ(base64::encode(bytes), "+//+");
    EXPECT_EQ(base64::encode_url(bytes), "-__-");
    EXPECT_EQ(base64::encode_url("fo"), "Zm8");
    EXPECT_EQ(base64::encode_url("fo", /*padding=*/true), "Zm8=");
    EXPECT_EQ(base64::decode_url("Zm8"), "fo");
    EXPECT_EQ(base64::decode_url("Zm8="), "fo");
    EXPECT_EQ(base64::decode_url("Zg"), "f");
    EXPECT_EQ(base64::decode_url("Zg=="), "f");
    EXPECT_EQ(base64::decode_url("-__-"), bytes);
}

TEST(UtilBase64, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Prefix lengths 0, 37, 74, 111 and so on leave remainders 0, 1 and 2 mod 3, so full, one-byte
    // and two-byte final groups are all encoded.
    for (std::size_t n = 0; n <= bytes.size(); n += 37) {
        std::string part = bytes.substr(0, n);
        EXPECT_EQ(base64::decode(base64::encode(part)), part);
        EXPECT_EQ(base64::decode_url(base64::encode_url(part)), part);
    }
}

TEST(UtilBase64, InvalidStandardTextIsRejected) {
    // Standard decoding needs padding to a multiple of four and rejects blanks, surplus, leading
    // or inner "=", and URL-alphabet characters.
    for (const char* text : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zm9v====", "Z===", "=Zm9", "Zm=v", "-__-", "Zm9v!"}) {
        EXPECT_FALSE(base64::decode(text).has_value()) << text;
    }
}

TEST(UtilBase64, InvalidUrlTextIsRejected) {
    // URL decoding rejects "+" and "/", a lone leftover character, a wrong count of "=", blanks
    // and other symbols.
    for (const char* text : {"+//+", "Z", "Zm8==", "Zg=", "Zg===", "Zm 8", "Zm8.", "a=bc"}) {
        EXPECT_FALSE(base64::decode_url(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace tessark
