#pragma once
// Masking of the secrets that URLs and tokens carry, for every text that reaches a log file, the
// crash log or an error report. A URL keeps its scheme, host, path and the names of its query
// parameters; its user information and every query and fragment value become MASK, since signed
// links (download redirects, pre-signed storage URLs, "_authenticator") put their secret into
// whatever parameter the server chooses. Tokens (JSON Web Tokens) anywhere in a text are masked
// whole. The logger applies this to every record, so a caller that forgets still leaks nothing.
#include <string>
#include <string_view>

#include "tessark/base/util/json.h"

namespace tessark::masking {

inline constexpr const char* MASK = "***";

// User information in a URL (scheme://user:password@host...) becomes MASK
// (scheme://***@host...). A URL without user information is unchanged; so is one without a
// scheme whose text before the host holds an "@" (host:port forms of proxies are handled too).
std::string mask_url_userinfo(std::string_view url);

// Every value of the query and the fragment becomes MASK, names kept, and a parameter without
// "=" is masked whole, as it may be a bare secret: "?a=1&b=&c#d=2" gives "?a=***&b=&***#d=***".
// Empty values stay empty. A URL without "?" or "#" is unchanged.
std::string mask_query_values(std::string_view url);

// Both of the above.
std::string mask_url(std::string_view url);

// Every absolute URL ("scheme://...", up to white space, a quote or an angle bracket, without
// trailing punctuation) in a free text masked with mask_url, and every token-shaped text
// ("eyJ...".<payload>.<signature>) replaced by MASK. Other text is kept byte for byte.
std::string mask_secrets_in_text(std::string_view text);

// Every string value in a JSON value (object keys kept) passed through `mask`; other values kept.
Json mask_strings_in(const Json& value, std::string (*mask)(std::string_view));

// Every string value in a JSON value (object keys kept) passed through mask_secrets_in_text.
inline Json mask_secrets_in(const Json& value) { return mask_strings_in(value, mask_secrets_in_text); }

}  // namespace tessark::masking
