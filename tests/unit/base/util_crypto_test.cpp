/*
 * Pins the crypto helpers to fixed expectations: MD5 and HMAC-SHA256 against known digests, random
 * bytes, alphanumerics and hex for length, alphabet and variation, to_hex for lower-case two-digit
 * output, and constant_time_equal for equal, differing and unequal-length input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "tessark/base/util/crypto.h"

namespace tessark {
namespace {

TEST(UtilCrypto, Md5HexIsLowerCaseDigestOfUtf8Bytes) {
    EXPECT_EQ(crypto::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(crypto::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(crypto::md5_hex("https://example.org/dokument-1"), "b6ae5dcb9f8f01e0b00a81fa198e23e2");
    EXPECT_EQ(crypto::md5_hex("B\xc3\xa4r"), "b56afb9f8304b1c93120269f34d8493c");
    // The embedded null byte must be hashed, not treated as an end: the raw digest stays 16 bytes
    // and differs from that of "a".
    EXPECT_EQ(crypto::md5(std::string("a\0b", 3)).size(), 16u);
    EXPECT_NE(crypto::md5_hex(std::string("a\0b", 3)), crypto::md5_hex("a"));
}

struct HmacCase {
    std::string key;
    std::string data;
    const char* hex;
};

TEST(UtilCrypto, HmacSha256KnownAnswers) {
    const HmacCase cases[] = {
        // RFC 4231, test cases 1, 2 and 6 (key longer than a block).
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(crypto::to_hex(crypto::hmac_sha256(c.key, c.data)), c.hex) << c.data;
}

TEST(UtilCrypto, RandomBytesHaveTheLengthAskedAndDiffer) {
    EXPECT_EQ(crypto::random_bytes(0), "");
    // Two 32-byte draws coinciding is practically impossible, so a match means the generator
    // repeats itself.
    auto a = crypto::random_bytes(32), b = crypto::random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(crypto::random_bytes(100000).size(), 100000u);
}

TEST(UtilCrypto, RandomAlphanumericUsesAll62CharactersOnly) {
    EXPECT_EQ(crypto::random_alphanumeric(0), "");
    std::string text = crypto::random_alphanumeric(20000);
    ASSERT_EQ(text.size(), 20000u);
    std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(seen.size(), 62u);  // 20000 draws miss one of 62 characters with negligible chance
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); }));
    EXPECT_NE(crypto::random_alphanumeric(16), crypto::random_alphanumeric(16));
}

TEST(UtilCrypto, RandomHexAndToHex) {
    std::string key = crypto::random_hex(16);
    // The argument counts bytes, each written as two hex digits: 16 bytes give 32 characters, all
    // lower case.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Every byte keeps both digits, so 0x00 becomes "00" and 0x0f becomes "0f", never a single
    // digit.
    EXPECT_EQ(crypto::to_hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(UtilCrypto, ConstantTimeEqual) {
    EXPECT_TRUE(crypto::constant_time_equal("", ""));
    EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
    // Strings of different length compare unequal even when one is a prefix of the other.
    EXPECT_FALSE(crypto::constant_time_equal("abc", "ab"));
}

}  // namespace
}  // namespace tessark
