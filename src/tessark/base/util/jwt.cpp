// Written by hand rather than taken from a JWT library: the program only reads the claims of
// compact tokens (Base64url and JSON, both at hand) and writes and checks HS256 tokens (one
// HMAC), so a few functions on top of base64 and crypto serve where a library would bring
// key management and algorithms nobody here uses.
#include "tessark/base/util/jwt.h"


#include "tessark/base/util/base64.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/json_reader.h"

namespace tessark::jwt {
namespace {

struct Parts {
    std::string_view header, claims, signature;  // the three Base64url segments
};

bool _set(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

bool _split(std::string_view token, Parts& parts, std::string* error) {
    auto first = token.find('.');
    if (first == std::string_view::npos) return _set(error, "not a compact token (no \".\")");
    auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return _set(error, "not a compact token (two parts)");
    if (token.find('.', second + 1) != std::string_view::npos)
        return _set(error, "not a compact token (more than three parts)");
    parts = {token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1)};
    return true;
}

std::optional<Json> _object(std::string_view segment, const char* name, std::string* error) {
    auto bytes = base64::decode_url(segment);
    if (!bytes) {
        if (error) *error = std::string("invalid Base64url in the ") + name;
        return std::nullopt;
    }
    Json value = parse_json(*bytes);
    if (value.is_discarded() || !value.is_object()) {
        if (error) *error = std::string("the ") + name + " is not a JSON object";
        return std::nullopt;
    }
    return value;
}

// Splits the token and decodes header and claims; the signature segment must be Base64url.
bool _decode(std::string_view token, Parts& parts, Json& header, Json& claims, std::string* error) {
    if (!_split(token, parts, error)) return false;
    auto h = _object(parts.header, "header", error);
    if (!h) return false;
    auto c = _object(parts.claims, "claims", error);
    if (!c) return false;
    if (!base64::decode_url(parts.signature)) return _set(error, "invalid Base64url in the signature");
    header = std::move(*h);
    claims = std::move(*c);
    return true;
}

}  // namespace

std::optional<Json> read_claims(std::string_view token, std::string* error) {
    Parts parts;
    Json header, claims;
    if (!_decode(token, parts, header, claims, error)) return std::nullopt;
    return claims;
}

std::optional<Json> read_header(std::string_view token, std::string* error) {
    Parts parts;
    Json header, claims;
    if (!_decode(token, parts, header, claims, error)) return std::nullopt;
    return header;
}

std::string encode_hs256(const Json& claims, std::string_view key) {
    Json header = Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    std::string signing_input =
        base64::encode_url(dump_compact_ascii(header)) + "." + base64::encode_url(dump_compact_ascii(claims));
    return signing_input + "." + base64::encode_url(crypto::hmac_sha256(key, signing_input));
}

std::optional<Json> verify_hs256(std::string_view token, std::string_view key, std::string* error) {
    Parts parts;
    Json header, claims;
    if (!_decode(token, parts, header, claims, error)) return std::nullopt;
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
        _set(error, "the token is not signed with HS256");
        return std::nullopt;
    }
    std::string_view signing_input = token.substr(0, parts.header.size() + 1 + parts.claims.size());
    std::string expected = crypto::hmac_sha256(key, signing_input);
    if (!crypto::constant_time_equal(*base64::decode_url(parts.signature), expected)) {
        _set(error, "signature verification failed");
        return std::nullopt;
    }
    return claims;
}

}  // namespace tessark::jwt
