/*
 * Builds and checks compact HS256 tokens. sign_token serialises a fixed header and the claims,
 * Base64url-encodes both, and appends an HMAC-SHA256 over the two joined by a dot. verify_token
 * walks the same path backwards and stops at the first failed check, putting the reason in
 * TokenCheck.error. The checks run in a fixed order: length, shape, encoding, algorithm,
 * signature, then claims, so the claims are only parsed once the signature over their encoded text
 * matches.
 */
#include "jwt.h"

#include "crypto.h"

namespace tessark::devserver {

std::string sign_token(const Json& claims, std::string_view secret) {
    Json header = Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    std::string signing_input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    // The MAC covers the encoded header and claims exactly as they appear in the token, so the
    // verifier can recompute it from the token text without serialising JSON again.
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

TokenCheck verify_token(std::string_view token, std::string_view secret, double now) {
    TokenCheck check;
    // Oversized input is refused before any decoding or hashing is done.
    if (token.size() > 16384) {
        check.error = "token too long";
        return check;
    }
    size_t first = token.find('.');
    // Exactly two dots are required: "a.b.c" gives first=1 and second=3 with no dot after it,
    // while "a.b" and "a.b.c.d" are refused.
    size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos ||
        token.find('.', second + 1) != std::string_view::npos) {
        check.error = "not a compact JWT";
        return check;
    }
    auto header_raw = base64url_decode(token.substr(0, first));
    auto claims_raw = base64url_decode(token.substr(first + 1, second - first - 1));
    auto signature = base64url_decode(token.substr(second + 1));
    if (!header_raw || !claims_raw || !signature) {
        check.error = "bad base64url";
        return check;
    }
    Json header = Json::parse(*header_raw, nullptr, false);
    if (header.is_discarded() || !header.is_object() || !header.contains("alg") || header["alg"] != "HS256") {
        check.error = "unsupported algorithm";
        return check;
    }
    // The expected MAC is taken over the raw token text up to the second dot, which is the same
    // input sign_token used.
    std::string expected = hmac_sha256(secret, token.substr(0, second));
    if (!constant_time_equal(expected, *signature)) {
        check.error = "bad signature";
        return check;
    }
    Json claims = Json::parse(*claims_raw, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) {
        check.error = "claims are not a JSON object";
        return check;
    }
    if (claims.contains("exp")) {
        // exp must lie strictly after now, and an exp that is not a number is refused like an
        // expired one.
        if (!claims["exp"].is_number() || claims["exp"].get<double>() <= now) {
            check.error = "token expired";
            return check;
        }
    }
    if (claims.contains("nbf")) {
        // nbf allows 60 seconds of clock skew: with now=1000, nbf=1060 passes and nbf=1061 is
        // refused.
        if (!claims["nbf"].is_number() || claims["nbf"].get<double>() > now + 60) {
            check.error = "token not yet valid";
            return check;
        }
    }
    check.ok = true;
    check.claims = std::move(claims);
    return check;
}

}  // namespace tessark::devserver
