// The scan reads the log as text, line by line, without knowing which component wrote a line:
// what it must find is exactly what a new log line of any component could leak.
#include "support/credential_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tessark::test {
namespace {

// The mask a redacting writer puts in place of a value; any value that starts with it counts as
// harmless.
constexpr std::string_view MASK = "***";
// Shortest known secret searched for; shorter ones are skipped in _known_secrets because they
// could match unrelated text by chance.
constexpr std::size_t MIN_SECRET = 8;

// Characters of one token segment: letters, digits, '-' and '_'. A '.' ends a segment.
bool _is_token_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// A URL ends at whitespace, a control byte (0x00 to 0x20 or 0x7f), or a quote, angle bracket or
// backtick that would enclose it in a log line.
bool _ends_url(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Case-insensitive comparison of equal-length views, so "authorization" matches "Authorization".
bool _iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Up to 120 characters starting 40 before the finding, or at the text's start, with line breaks
// flattened so the failure message stays on one line; for example, at=10 gives text[0..120).
std::string _excerpt(std::string_view text, std::size_t at) {
    std::size_t start = at > 40 ? at - 40 : 0;
    std::string out(text.substr(start, 120));
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// A value that hides nothing: empty, the mask, or starting with it ("***(sha256:...)").
bool _harmless(std::string_view value) { return value.empty() || value.substr(0, MASK.size()) == MASK; }

// Each known secret of at least 8 characters is reported once, at its first occurrence, however
// often it appears.
void _known_secrets(std::string_view text, const std::vector<std::string>& secrets,
                    std::vector<CredentialFinding>& out) {
    for (const auto& secret : secrets) {
        if (secret.size() < MIN_SECRET) continue;
        if (auto at = text.find(secret); at != std::string_view::npos) out.push_back({"known secret", _excerpt(text, at)});
    }
}

// A finding needs "eyJ", a run of token characters, a dot and at least one more token character. A
// lone "eyJ" with no dot after its run is passed over.
void _tokens(std::string_view text, std::vector<CredentialFinding>& out) {
    for (std::size_t at = text.find("eyJ"); at != std::string_view::npos; at = text.find("eyJ", at)) {
        std::size_t i = at;
        while (i < text.size() && _is_token_char(text[i])) ++i;
        if (i < text.size() && text[i] == '.' && i + 1 < text.size() && _is_token_char(text[i + 1])) {
            out.push_back({"token", _excerpt(text, at)});
            // The rest of the token (its payload starts with "eyJ" too) is the same finding.
            for (++i; i < text.size() && (_is_token_char(text[i]) || text[i] == '.');) ++i;
        }
        // Resumes after the scanned run, and at least 3 past the match, so the search always
        // advances even when the run stopped right at "eyJ".
        at = std::max(i, at + 3);
    }
}

// Each "://" starts a URL that runs until _ends_url. Everything after the first '?' or '#' is
// split on '&' and '#' into parameters.
void _query_values(std::string_view text, std::vector<CredentialFinding>& out) {
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        std::size_t end = at + 3;
        while (end < text.size() && !_ends_url(text[end])) ++end;
        std::string_view url = text.substr(at, end - at);
        auto query = url.find_first_of("?#");
        if (query == std::string_view::npos) continue;
        std::string_view params = url.substr(query + 1);
        // The <= makes the loop look at the last parameter, which ends at params.size(). Then sep
        // + 1 passes the end and stops the loop.
        for (std::size_t i = 0; i <= params.size();) {
            std::size_t sep = params.find_first_of("&#", i);
            if (sep == std::string_view::npos) sep = params.size();
            std::string_view param = params.substr(i, sep - i);
            auto eq = param.find('=');
            // A parameter without '=' is treated wholly as a value, so "?abcdef" is reported
            // unless it is masked.
            std::string_view value = eq == std::string_view::npos ? param : param.substr(eq + 1);
            // Punctuation that closes the log line's own text is not part of the value.
            while (!value.empty() && (value.back() == ',' || value.back() == '.' || value.back() == ')')) value.remove_suffix(1);
            // Gives one finding per unmasked parameter, so "?a=1&b=2" yields two, each excerpted
            // around the query start.
            if (!_harmless(value)) out.push_back({"query value", _excerpt(text, at + query)});
            i = sep + 1;
        }
    }
}

// "Name: value", "'Name': 'value'" and "\"Name\": \"value\"" of the credential headers.
void _credential_headers(std::string_view text, std::vector<CredentialFinding>& out) {
    constexpr std::array<std::string_view, 4> NAMES = {"Proxy-Authorization", "Authorization", "Set-Cookie", "Cookie"};
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (auto name : NAMES) {
            if (i + name.size() > text.size() || !_iequals(text.substr(i, name.size()), name)) continue;
            // Rejects names embedded in a longer word, such as "Authorization" inside
            // "Proxy-Authorization", so one header is reported once.
            if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-')) continue;
            std::size_t j = i + name.size();
            // An optional closing quote of the name, then spaces, then ':' or '=' must follow.
            // Otherwise the word is only mentioned, not a header.
            if (j < text.size() && (text[j] == '\'' || text[j] == '"')) ++j;
            while (j < text.size() && text[j] == ' ') ++j;
            if (j >= text.size() || (text[j] != ':' && text[j] != '=')) continue;
            ++j;
            while (j < text.size() && text[j] == ' ') ++j;
            if (j < text.size() && (text[j] == '\'' || text[j] == '"')) ++j;
            std::size_t end = j;
            // The value ends at a quote, line break, comma or '}', which covers plain headers as
            // well as JSON or dict-style dumps.
            while (end < text.size() && text[end] != '\'' && text[end] != '"' && text[end] != '\n' && text[end] != '\r' &&
                   text[end] != ',' && text[end] != '}')
                ++end;
            std::string_view value = text.substr(j, end - j);
            // "Bearer ***": the scheme word may stay.
            if (auto space = value.find(' '); space != std::string_view::npos && space < 16) value = value.substr(space + 1);
            if (!_harmless(value)) out.push_back({"credential header", _excerpt(text, i)});
            // Once one name has matched at this position, the other names are not tried there.
            break;
        }
    }
}

// "Bearer <credential>" and "Basic <credential>" outside a header dump.
void _credentials(std::string_view text, std::vector<CredentialFinding>& out) {
    // Case-sensitive and with a trailing space, so "bearer x" or "Bearer\tx" is not found here.
    for (std::string_view scheme : {std::string_view("Bearer "), std::string_view("Basic ")}) {
        for (std::size_t at = text.find(scheme); at != std::string_view::npos; at = text.find(scheme, at + 1)) {
            std::size_t i = at + scheme.size();
            std::size_t end = i;
            while (end < text.size() && (_is_token_char(text[end]) || text[end] == '.' || text[end] == '+' ||
                                         text[end] == '/' || text[end] == '='))
                ++end;
            // Only runs of 16 or more credential characters count, so "Bearer ***" passes. A
            // header value of that shape is reported twice, here and as a credential header.
            if (end - i >= 16) out.push_back({"credential", _excerpt(text, at)});
        }
    }
}

// A missing or unreadable file reads as empty text, so an absent log adds nothing.
std::string _read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Runs every detector over the whole text, with findings grouped by detector. One leak can be
// reported by several detectors: a token inside a URL is both "token" and "query value".
std::vector<CredentialFinding> scan_for_credentials(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<CredentialFinding> out;
    _known_secrets(text, secrets, out);
    _tokens(text, out);
    _query_values(text, out);
    _credential_headers(text, out);
    _credentials(text, out);
    return out;
}

std::string read_debug_logs(const std::filesystem::path& folder) {
    // The two files are joined with nothing between them, backup first.
    return _read(folder / "debug.log.1") + _read(folder / "debug.log");
}

// One ADD_FAILURE per finding, so the test goes on and lists every leak. An empty or missing log
// gives no failure.
void expect_no_credentials_in_debug_log(const std::filesystem::path& folder, const std::vector<std::string>& secrets) {
    for (const auto& finding : scan_for_credentials(read_debug_logs(folder), secrets))
        ADD_FAILURE() << "debug.log shows a " << finding.kind << " in the clear: " << finding.excerpt;
}

}  // namespace tessark::test
