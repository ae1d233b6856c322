#pragma once
// HS256 JSON Web Tokens: the server signs the links it hands out with its own secret and
// verifies every bearer token that comes back. Written by hand on top of HMAC-SHA256 and
// Base64url because only the compact HS256 form is needed and its checks must be strict
// (algorithm fixed, signature compared in constant time, expiry enforced).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessark::devserver {

using Json = nlohmann::ordered_json;

std::string sign_token(const Json& claims, std::string_view secret);

struct TokenCheck {
    bool ok = false;
    Json claims = Json::object();
    std::string error;  // why the token was refused
};

// Verifies the compact form, the algorithm (HS256 only), the signature and, when present,
// "exp" and "nbf" against `now` (seconds since the epoch). Claims must be a JSON object.
TokenCheck verify_token(std::string_view token, std::string_view secret, double now);

}  // namespace tessark::devserver
