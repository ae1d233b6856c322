#pragma once
// Credential masking for every log line and error report: request texts (their token),
// credential headers ("Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"), user
// information in URLs and every query value of a URL all become MASK. The URL and free-text
// part (mask_url, mask_secrets_in_text) is in base/util/url_mask.h, which the logger uses too.
#include <string>
#include <string_view>

#include "tessark/net/client_result.h"
#include "tessark/base/util/json.h"
#include "tessark/base/util/url_mask.h"

namespace tessark::masking {

// True for the credential headers whose values are masked (name compared without case).
bool is_credential_header(std::string_view name);

// A request text as logged: the token (the text after the last ":", the whole text when it
// has none) becomes MASK. A DOZ path (the text ends with ".doz") holds no token and is kept.
std::string mask_request_text(std::string_view text);

// The header map with the values of the credential headers replaced by MASK.
HeaderMap mask_headers(const HeaderMap& headers);
// The same for a JSON object of headers (other values are kept as they are).
Json mask_headers(const Json& headers);

// A dumped header text: lines "Name: value" and quoted pairs such as {'Name': 'value'} or
// {"Name": "value"}; the value of every credential header becomes MASK.
std::string mask_header_text(std::string_view text);

// The value of every "_authenticator" query parameter becomes MASK (mask_url masks it with
// every other query value).
std::string mask_authenticator(std::string_view url);

// Every string value in a JSON value (for example the proxy map) masked with mask_url.
inline Json mask_urls_in(const Json& value) { return mask_strings_in(value, mask_url); }

// Header values that carry URLs ("Location", "Content-Location", "Refresh"): their query values
// masked, relative references included.
HeaderMap mask_url_headers(const HeaderMap& headers);

// The error-report form of a request: {"method", "url", "headers"} with the URL and the
// credential headers masked; the body is never part of it.
Json masked_request(const SentRequest& request);

}  // namespace tessark::masking
