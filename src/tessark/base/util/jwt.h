#pragma once
// JSON Web Tokens in compact form (header.claims.signature, each Base64url without padding).
// The program reads the claims of the tokens it is handed without checking their signature
// (it holds no key: the server checks them when they come back as bearer credentials); it
// writes HS256 tokens for its own deferred actions, and the development server signs and
// checks HS256 tokens.
#include <optional>
#include <string>
#include <string_view>

#include "tessark/base/util/json.h"

namespace tessark::jwt {

// The claims of a compact token, unverified and unvalidated (no expiry, audience or issuer
// check). Absent when the token is malformed: not three dot-separated parts, a part that is
// not Base64url, a header or claims part that is not a JSON object. When error is given, it
// receives a short description of what was wrong.
std::optional<Json> read_claims(std::string_view token, std::string* error = nullptr);

// The header object of a compact token (same rules as read_claims).
std::optional<Json> read_header(std::string_view token, std::string* error = nullptr);

// A compact HS256 token with the header {"alg":"HS256","typ":"JWT"} and the claims given
// (compact JSON, insertion order kept, non-ASCII escaped).
std::string encode_hs256(const Json& claims, std::string_view key);

// The claims of an HS256 token whose signature matches key; absent for any other algorithm,
// a wrong signature or a malformed token. Claims such as "exp" are not looked at.
std::optional<Json> verify_hs256(std::string_view token, std::string_view key, std::string* error = nullptr);

}  // namespace tessark::jwt
