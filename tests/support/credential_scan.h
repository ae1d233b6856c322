#pragma once
// The credential scan of the test kit: after a full flow, the program's "debug.log" (and its
// backup) must hold no secret in the clear. A scan looks for the secrets the test knows (the
// tokens it issued, their signatures, passwords, cookie values) and for every secret-shaped
// text whatever its origin: a token, a query value of a URL, the value of "Authorization",
// "Proxy-Authorization", "Cookie" or "Set-Cookie", a "Bearer" or "Basic" credential. Masked
// values ("***") pass. Every flow and end-to-end fixture calls it at its end.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessark::test {

struct CredentialFinding {
    std::string kind;     // "known secret", "token", "query value", "credential header", "credential"
    std::string excerpt;  // the text around the finding
};

// The findings in a log text. Secrets shorter than 8 characters are ignored (they would match
// by chance).
std::vector<CredentialFinding> scan_for_credentials(std::string_view text, const std::vector<std::string>& secrets = {});

// The text of "debug.log" and "debug.log.1" in a folder (empty when neither exists).
std::string read_debug_logs(const std::filesystem::path& folder);

// Fails the running test (EXPECT) for every finding in the folder's debug logs, naming each.
void expect_no_credentials_in_debug_log(const std::filesystem::path& folder,
                                        const std::vector<std::string>& secrets = {});

}  // namespace tessark::test
