/*
 * Tests the compact JWT helpers: read_claims and read_header decode without a key and ignore
 * signature and expiry, encode_hs256 reproduces a known token byte for byte, verify_hs256 returns
 * the claims only for an HS256 signature matching the key, and malformed tokens fail with a fixed
 * reason through an optional error string.
 */
#include <gtest/gtest.h>

#include "tessark/base/util/base64.h"
#include "tessark/base/util/jwt.h"

namespace tessark {
namespace {

// The widely published HS256 example token, signed with "your-256-bit-secret".
constexpr const char* EXAMPLE =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

// Builds one token part from JSON text with the URL alphabet and no padding.
std::string part(const std::string& json) { return base64::encode_url(json); }

TEST(UtilJwt, ReadsClaimsWithoutKey) {
    auto claims = jwt::read_claims(EXAMPLE);
    ASSERT_TRUE(claims);
    EXPECT_EQ((*claims)["sub"], "1234567890");
    EXPECT_EQ((*claims)["name"], "John Doe");
    EXPECT_EQ((*claims)["iat"], 1516239022);
    EXPECT_EQ((*jwt::read_header(EXAMPLE))["alg"], "HS256");
}

TEST(UtilJwt, ClaimsAreReadWhateverTheSignatureOrExpiry) {
    // Unsigned ("none") token with an expiry long past: still readable.
    std::string token = part(R"({"alg":"none"})") + "." + part(R"({"action":"checkout","exp":1})") + ".";
    auto claims = jwt::read_claims(token);
    ASSERT_TRUE(claims);
    EXPECT_EQ((*claims)["action"], "checkout");
    // A signature made with another key does not matter for reading.
    std::string other = jwt::encode_hs256(Json::object({{"action", "view"}}), "other key");
    EXPECT_EQ((*jwt::read_claims(other))["action"], "view");
}

TEST(UtilJwt, WritesTheExactHs256Form) {
    Json claims = Json::object();
    claims["sub"] = "1234567890";
    claims["name"] = "John Doe";
    claims["iat"] = 1516239022;
    EXPECT_EQ(jwt::encode_hs256(claims, "your-256-bit-secret"), EXAMPLE);
}

TEST(UtilJwt, WrittenTokensRoundTripIncludingNonAscii) {
    Json claims = Json::object({{"action", "deferred"}, {"key", "0123abcd"}, {"t", "B\xc3\xa4r"}});
    std::string token = jwt::encode_hs256(claims, "k");
    // Compact tokens use unpadded Base64url, so no part may contain "=".
    EXPECT_EQ(token.find('='), std::string::npos);  // no padding in compact tokens
    EXPECT_EQ(jwt::read_claims(token), claims);
    // On success verify_hs256 returns the decoded claims, not just true.
    EXPECT_EQ(jwt::verify_hs256(token, "k"), claims);
}

TEST(UtilJwt, VerifyRejectsWrongKeyTamperingAndOtherAlgorithms) {
    EXPECT_TRUE(jwt::verify_hs256(EXAMPLE, "your-256-bit-secret"));
    std::string error;
    EXPECT_FALSE(jwt::verify_hs256(EXAMPLE, "wrong", &error));
    EXPECT_EQ(error, "signature verification failed");

    // Claims swapped for others under the original signature.
    std::string token = EXAMPLE;
    // The two dot positions bound the claims part, which is replaced while header and signature
    // stay the same.
    auto first = token.find('.'), second = token.find('.', first + 1);
    std::string tampered = token.substr(0, first + 1) + part(R"({"sub":"admin"})") + token.substr(second);
    EXPECT_FALSE(jwt::verify_hs256(tampered, "your-256-bit-secret"));
    // Reading ignores the signature, so the tampered claims still decode; only verification
    // notices.
    EXPECT_TRUE(jwt::read_claims(tampered));

    // A token declaring "none" is refused by algorithm before any signature check, with its own
    // message.
    std::string unsigned_token = part(R"({"alg":"none","typ":"JWT"})") + "." + part(R"({"sub":"x"})") + ".";
    EXPECT_FALSE(jwt::verify_hs256(unsigned_token, "your-256-bit-secret", &error));
    EXPECT_EQ(error, "the token is not signed with HS256");
}

TEST(UtilJwt, MalformedTokensGiveAbsentWithAReason) {
    const std::string header = part(R"({"alg":"HS256"})"), claims = part(R"({"a":1})");
    // Each case fails at its first broken step: the part count, then Base64url of each part, then
    // whether header and claims decode to JSON objects; invalid UTF-8, a JSON array and an empty
    // claims part all count as not an object.
    const std::pair<std::string, const char*> cases[] = {
        {"", "not a compact token (no \".\")"},
        {"abc", "not a compact token (no \".\")"},
        {header + "." + claims, "not a compact token (two parts)"},
        {header + "." + claims + ".sig.extra", "not a compact token (more than three parts)"},
        {header + ".*." + "sig", "invalid Base64url in the claims"},
        {"%%." + claims + ".sig", "invalid Base64url in the header"},
        {header + "." + claims + ".s+g", "invalid Base64url in the signature"},
        {header + "." + part("[1, 2]") + ".sig", "the claims is not a JSON object"},
        {header + "." + part("not json") + ".sig", "the claims is not a JSON object"},
        {header + "." + part("{\"a\": \"\xff\"}") + ".sig", "the claims is not a JSON object"},
        {part("\"HS256\"") + "." + claims + ".sig", "the header is not a JSON object"},
        {header + "." + part("") + ".sig", "the claims is not a JSON object"},
    };
    // Every malformed token must also fail verification, not just reading.
    for (const auto& [token, reason] : cases) {
        std::string error;
        EXPECT_FALSE(jwt::read_claims(token, &error)) << token;
        EXPECT_EQ(error, reason) << token;
        EXPECT_FALSE(jwt::verify_hs256(token, "k")) << token;
    }
    // A request text is not a token: the caller takes the text after the last ":" first.
    EXPECT_FALSE(jwt::read_claims("tk:abc"));
}

}  // namespace
}  // namespace tessark
