#pragma once
// The diagnostic report: one zip archive the user can hand to support. It holds the program's
// version and the operating system, the settings of the user and the machine with every secret
// removed, the debug and crash logs of the last seven days with every credential masked, the
// documents in work (names and states, never their content), and for one server (the URL asked
// for, else the last one used) the proxy decision, the TLS check and whether the server answers
// (connection_check.h). A failed check is an outcome in the report, never a failed report.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessark/base/settings.h"
#include "tessark/base/util/json.h"
#include "tessark/net/connection_check.h"

namespace tessark {

class Clock;
class Document;
class Sleeper;
class SettingsSource;

namespace diagnostics {

// How far back the logs reach.
inline constexpr int LOG_DAYS = 7;
// What a removed secret shows instead of its value.
inline constexpr const char* REMOVED = "(removed)";
// The known folder of the user's desktop, where the report goes.
inline constexpr const char* DESKTOP_FOLDER_ID = "{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}";

// A log text with every credential masked: what the log masking does for URLs and tokens, the
// values of "Authorization", "Proxy-Authorization", "Cookie" and "Set-Cookie" wherever they
// stand in a line (after ":" or "="), "Basic" and "Bearer" credentials, and the user
// information of proxy addresses with or without a scheme ("http://user:pass@proxy",
// "user:pass@proxy:3128").
std::string mask_log_text(std::string_view text);

// The lines of a log written at or after `cutoff` (seconds since the epoch). A record starts
// with its local time stamp ("2024-01-31 14:25:01"); the lines without one (stack traces)
// belong to the record before them, and a "------" line (the crash log's block start) to the
// record after it. Lines before the first time stamp are kept.
std::string recent_log_lines(std::string_view text, double cutoff);

// True for a setting that must not leave the machine: protected bytes, a stored proxy
// credential (a name of 32 hexadecimal digits), a name that speaks of a password, secret,
// token, credential, authorization, cookie or key, and a text that carries a credential.
bool is_secret_setting(const std::string& name, const SettingValue& value);

// The values and subkeys of the settings key in both stores, {"user": {"values", "subkeys"},
// "machine": {...}}, secrets replaced by REMOVED. `removed` counts them.
Json settings_without_secrets(SettingsSource& source, int* removed = nullptr);

// One entry per document in work: its names, its server address (query values masked) and its
// states (locked, modified, uploaded, watched by an editor monitor, ...). No content, token,
// cookie or credential.
Json documents_in_work(const std::vector<std::shared_ptr<Document>>& documents);

// The documents saved in a store folder ("<checksum>/metadata.json"), read without changing
// anything on disk: for a report made by a process that is not the running program. Folders
// without a readable record, and records that name no file inside their folder, are left out.
std::vector<std::shared_ptr<Document>> read_documents(const std::filesystem::path& store_dir, Sleeper& sleeper);

// The server the network checks are made for.
struct Target {
    std::optional<std::string> url;
    std::string source;  // where it came from, for the summary
};
// The URL given when there is one; else the server of the last document in work; else the last
// origin the user trusted, then the first of the machine's list. Nothing when none is known.
Target choose_target(const std::optional<std::string>& given, const std::vector<std::shared_ptr<Document>>& documents,
                     SettingsSource& settings);

struct ReportOptions {
    std::filesystem::path data_dir;    // where the logs are
    std::filesystem::path output_dir;  // where the archive goes (created when missing)
    std::optional<std::string> url;    // the server to check
    const Clock* clock = nullptr;      // default: system_clock()
    ConnectionCheckOptions connection;
};

struct ReportResult {
    std::filesystem::path path;        // the archive written
    std::string summary;               // the lines of "summary.txt"
    std::vector<std::string> entries;  // the names inside the archive
};

// Collects the report and writes the archive "Tessark diagnostic report <date> <time>.zip"
// (with " (2)" and so on when the name is taken). Throws only when the archive cannot be
// written.
ReportResult create_report(NetworkEnvironment& environment, const std::vector<std::shared_ptr<Document>>& documents,
                           const ReportOptions& options);

// The user's desktop folder; the data directory when there is no desktop folder.
std::filesystem::path default_output_dir();

}  // namespace diagnostics
}  // namespace tessark
