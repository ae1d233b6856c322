// The diagnostic report: its sections, the masking of the logs and the archive.
#include "tessark/flow/diagnostic_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "tessark/base/app_data.h"
#include "tessark/base/clock.h"
#include "tessark/base/crash.h"
#include "tessark/base/log.h"
#include "tessark/base/log_file.h"
#include "tessark/base/file_primitives.h"
#include "tessark/base/osutils.h"
#include "tessark/base/settings_source.h"
#include "tessark/base/util/text.h"
#include "tessark/base/util/unicode.h"
#include "tessark/base/util/url_mask.h"
#include "tessark/base/util/zip.h"
#include "tessark/docs/document.h"
#include "tessark/docs/document_store.h"
#include "tessark/net/masking.h"
#include "tessark/net/origins.h"

namespace tessark::diagnostics {
namespace {

namespace fs = std::filesystem;

// The log files of the data directory, in the order the archive lists them. "nmh.log" is the
// native-messaging host's log.
const std::vector<std::string> LOG_FILES = {log::DEBUG_LOG_NAME, std::string(log::DEBUG_LOG_NAME) + ".1",
                                            crash::CRASH_LOG_NAME, "nmh.log"};

constexpr std::string_view CREDENTIAL_NAMES[] = {"Proxy-Authorization", "Authorization", "Set-Cookie", "Cookie"};
constexpr std::string_view SECRET_WORDS[] = {"password", "passwd", "pwd",  "secret", "token",
                                             "credential", "auth", "cookie", "dsn"};

bool _iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool _is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }
bool _is_blank(char c) { return c == ' ' || c == '\t'; }
bool _ends_token(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}
bool _is_credential_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '.' || c == '_' ||
           c == '~' || c == '-';
}

// One line: the value after every credential header name (":" or "=" after it, quotes allowed
// around the name, the name possibly continued as in "cookie_header") becomes MASK, up to its
// closing quote or the end of the line.
std::string _mask_credential_headers(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        std::string_view name;
        if (i == 0 || !_is_word_char(line[i - 1])) {
            for (auto candidate : CREDENTIAL_NAMES)
                if (line.size() - i >= candidate.size() && _iequals(line.substr(i, candidate.size()), candidate)) {
                    name = candidate;
                    break;
                }
        }
        if (name.empty()) {
            out += line[i++];
            continue;
        }
        // A name that continues ("cookie_header", "Authorization-Value") counts too.
        std::size_t j = i + name.size();
        while (j < line.size() && _is_word_char(line[j])) ++j;
        if (j < line.size() && (line[j] == '"' || line[j] == '\'')) ++j;
        while (j < line.size() && _is_blank(line[j])) ++j;
        if (j >= line.size() || (line[j] != ':' && line[j] != '=')) {
            out.append(line.substr(i, j - i));
            i = j;
            continue;
        }
        ++j;
        while (j < line.size() && _is_blank(line[j])) ++j;
        out.append(line.substr(i, j - i));
        if (j < line.size() && (line[j] == '"' || line[j] == '\'')) {
            const char quote = line[j];
            std::size_t close = line.find(quote, j + 1);
            out += quote;
            out += masking::MASK;
            if (close == std::string_view::npos) return out;
            out += quote;
            i = close + 1;
        } else {
            out += masking::MASK;
            return out;
        }
    }
    return out;
}

// "Basic <credentials>" and "Bearer <token>": the credential becomes MASK.
std::string _mask_auth_schemes(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t scheme = 0;
        if (i == 0 || !_is_word_char(line[i - 1])) {
            if (line.size() - i > 6 && _iequals(line.substr(i, 6), "Basic ")) scheme = 6;
            if (line.size() - i > 7 && _iequals(line.substr(i, 7), "Bearer ")) scheme = 7;
        }
        if (!scheme) {
            out += line[i++];
            continue;
        }
        std::size_t j = i + scheme;
        while (j < line.size() && _is_blank(line[j])) ++j;
        std::size_t end = j;
        while (end < line.size() && _is_credential_char(line[end])) ++end;
        out.append(line.substr(i, j - i));
        if (end - j >= 8 && line.substr(j, end - j) != masking::MASK) {
            out += masking::MASK;
        } else {
            out.append(line.substr(j, end - j));
        }
        i = end;
    }
    return out;
}

// User information before an "@": in a URL ("scheme://user:pass@host", the last "@" before the
// path's query counts, so a password with "/" in it is covered) and in a scheme-less address
// ("user:pass@proxy:3128").
std::string _mask_userinfo(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (_ends_token(line[i])) {
            out += line[i++];
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !_ends_token(line[end])) ++end;
        std::string_view token = line.substr(i, end - i);
        std::size_t scheme = token.find("://");
        std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
        std::size_t limit = token.find_first_of("?#", start);
        std::size_t at = token.substr(0, limit).rfind('@');
        const bool has_userinfo =
            at != std::string_view::npos && at > start &&
            (scheme != std::string_view::npos || token.substr(start, at - start).find(':') != std::string_view::npos);
        if (has_userinfo && token.substr(start, at - start) != masking::MASK) {
            out.append(token.substr(0, start));
            out += masking::MASK;
            out.append(token.substr(at));
        } else {
            out.append(token);
        }
        i = end;
    }
    return out;
}

std::string _format_time(double seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buffer[64];
    std::strftime(buffer, sizeof(buffer), format, &local);
    return buffer;
}

// The local time stamp that starts a log line ("2024-01-31 14:25:01"), as seconds since the epoch.
std::optional<double> _line_time(std::string_view line) {
    if (line.size() < 19) return std::nullopt;
    for (std::size_t k : {4, 7}) if (line[k] != '-') return std::nullopt;
    if (line[10] != ' ' || line[13] != ':' || line[16] != ':') return std::nullopt;
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!std::isdigit(static_cast<unsigned char>(line[k]))) return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(line.substr(at, n))); };
    std::tm local{};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(5, 2) - 1;
    local.tm_mday = number(8, 2);
    local.tm_hour = number(11, 2);
    local.tm_min = number(14, 2);
    local.tm_sec = number(17, 2);
    local.tm_isdst = -1;
    std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

Json _setting_json(const SettingValue& value) {
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    if (auto* number = std::get_if<std::uint32_t>(&value)) return *number;
    return REMOVED;  // bytes are protected values (never reached: bytes count as secrets)
}

Json _settings_key(SettingsSource& source, const std::string& key_path, SettingScope scope, int depth, int& removed) {
    auto settings = source.settings(key_path);
    Json values = Json::object();
    for (const auto& name : settings->value_names(scope)) {
        auto value = settings->get_in(scope, name);
        if (!value) continue;
        if (is_secret_setting(name, *value)) {
            values[name] = REMOVED;
            ++removed;
        } else {
            values[name] = _setting_json(*value);
        }
    }
    Json out = {{"values", std::move(values)}};
    if (depth < 3) {
        Json subkeys = Json::object();
        for (const auto& name : settings->subkey_names(scope))
            subkeys[name] = _settings_key(source, key_path + "\\" + name, scope, depth + 1, removed);
        if (!subkeys.empty()) out["subkeys"] = std::move(subkeys);
    }
    return out;
}

Json _time_or_null(const Json& value) {
    if (!value.is_number()) return nullptr;
    return _format_time(value.get<double>(), "%Y-%m-%d %H:%M:%S");
}

std::optional<std::string> _read_file(const fs::path& path) {
    std::FILE* file = osutils::open_file(path, "rb");
    if (!file) return std::nullopt;
    std::string data;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, n);
    std::fclose(file);
    return data;
}

fs::path _free_name(const fs::path& dir, const std::string& stem) {
    fs::path path = dir / unicode::path_from_utf8(stem + ".zip");
    for (int n = 2; fs::exists(path); ++n) path = dir / unicode::path_from_utf8(fmt::format("{} ({}).zip", stem, n));
    return path;
}

}  // namespace

std::string mask_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string line = masking::mask_header_text(text.substr(start, end - start));
        line = _mask_credential_headers(line);
        line = _mask_auth_schemes(line);
        line = _mask_userinfo(line);
        out += masking::mask_secrets_in_text(line);
        if (!last) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string recent_log_lines(std::string_view text, double cutoff) {
    std::string out;
    std::string pending;  // "------" lines waiting for the record after them
    bool keep = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, next - start);
        std::string_view bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
        start = next;
        if (bare == "------") {
            pending.append(line);
            continue;
        }
        if (auto time = _line_time(bare)) keep = *time >= cutoff;
        if (keep) {
            out += pending;
            out.append(line);
        }
        pending.clear();
    }
    return out;
}

bool is_secret_setting(const std::string& name, const SettingValue& value) {
    if (std::holds_alternative<std::vector<std::uint8_t>>(value)) return true;
    if (name.size() == 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return true;
    const std::string lower = text::lower(name);
    for (auto word : SECRET_WORDS)
        if (lower.find(word) != std::string::npos) return true;
    if (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "key") == 0) return true;
    if (auto* text = std::get_if<std::string>(&value)) return mask_log_text(*text) != *text;
    return false;
}

Json settings_without_secrets(SettingsSource& source, int* removed) {
    int count = 0;
    Json out = Json::object();
    out["key"] = SETTINGS_KEY_PATH;
    out["user"] = _settings_key(source, SETTINGS_KEY_PATH, SettingScope::user, 0, count);
    out["machine"] = _settings_key(source, SETTINGS_KEY_PATH, SettingScope::machine, 0, count);
    if (removed) *removed = count;
    return out;
}

Json documents_in_work(const std::vector<std::shared_ptr<Document>>& documents) {
    Json out = Json::array();
    for (const auto& doc : documents) {
        if (!doc) continue;
        const Metadata& m = doc->metadata;
        Json entry = Json::object();
        entry["title"] = doc->title() ? Json(*doc->title()) : Json(nullptr);
        entry["basename"] = doc->basename() ? Json(*doc->basename()) : Json(nullptr);
        entry["checksum"] = doc->checksum() ? Json(*doc->checksum()) : Json(nullptr);
        entry["action"] = doc->action() ? Json(*doc->action()) : Json("(DOZ file)");
        entry["server_url"] = doc->url() ? Json(masking::mask_url(*doc->url())) : Json(nullptr);
        entry["locked"] = doc->is_locked();
        entry["lock_kind"] = m.contains("lock") ? "lock service" : "WebDAV";
        std::error_code ec;
        const bool has_file = !doc->filename.empty() && fs::exists(doc->filename, ec);
        entry["local_file"] = doc->filename.empty() ? Json(nullptr) : Json(unicode::path_to_utf8(doc->filename.filename()));
        entry["local_file_exists"] = has_file;
        entry["modified"] = has_file ? Json(doc->is_modified(false)) : Json(nullptr);
        entry["synced_at"] = m.contains("synced_at") ? _time_or_null(m["synced_at"]) : Json(nullptr);
        entry["uploaded"] = m.contains("uploaded") && m["uploaded"].is_boolean() && m["uploaded"].get<bool>();
        entry["upload_failed_at"] = m.contains("upload_failed_at") ? _time_or_null(m["upload_failed_at"]) : Json(nullptr);
        entry["editor_watched"] = doc->editor_process != nullptr;
        entry["new"] = m.contains("is_new") && m["is_new"].is_boolean() && m["is_new"].get<bool>();
        entry["server_has_pending_changes"] =
            m.contains("has_pending_changes") && m["has_pending_changes"].is_boolean() && m["has_pending_changes"].get<bool>();
        entry["version"] = m.contains("version") ? masking::mask_secrets_in(m["version"]) : Json(nullptr);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::shared_ptr<Document>> read_documents(const fs::path& store_dir, Sleeper& sleeper) {
    // Oldest record first, as the store lists them in the order they came.
    std::vector<std::pair<fs::file_time_type, std::shared_ptr<Document>>> found;
    std::error_code ec;
    for (fs::directory_iterator it(store_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path record = it->path() / METADATA_FILENAME;
        std::error_code exists_error;
        if (!it->is_directory(exists_error) || !fs::exists(record, exists_error)) continue;
        std::optional<Metadata> metadata;
        try {
            metadata = metadata_file::read(record, sleeper);
        } catch (const std::exception& error) {
            logger().warning("read_documents() -> cannot read %s: %s", unicode::path_to_utf8(record), error.what());
            continue;
        }
        if (!metadata || !metadata->is_object()) continue;
        auto basename = metadata->find("basename");
        if (basename == metadata->end() || !basename->is_string()) continue;
        const fs::path name = unicode::path_from_utf8(basename->get<std::string>());
        if (name.empty() || name.has_parent_path() || name == ".." || name == ".") continue;
        auto doc = std::make_shared<Document>(it->path() / name, std::move(*metadata));
        doc->sleeper = &sleeper;
        found.emplace_back(fs::last_write_time(record, exists_error), std::move(doc));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<Document>> documents;
    for (auto& entry : found) documents.push_back(std::move(entry.second));
    return documents;
}

Target choose_target(const std::optional<std::string>& given, const std::vector<std::shared_ptr<Document>>& documents,
                     SettingsSource& source) {
    if (given && !given->empty()) return {*given, "given"};
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        if (!*it) continue;
        if (auto url = (*it)->url())
            if (auto origin = origins::origin_of(*url)) return {*origin + "/", "the last document in work"};
    }
    auto settings = source.settings();
    auto list = [&](SettingScope scope) {
        auto value = settings->get_in(scope, origins::TRUSTED_SERVERS);
        auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
        return text ? origins::parse_list(*text) : std::vector<std::string>{};
    };
    if (auto user = list(SettingScope::user); !user.empty()) return {user.back() + "/", "the servers the user trusted"};
    if (auto machine = list(SettingScope::machine); !machine.empty())
        return {machine.front() + "/", "the machine's trusted servers"};
    return {std::nullopt, "none known"};
}

fs::path default_output_dir() {
    if (auto desktop = get_known_folder_path(DESKTOP_FOLDER_ID)) {
        std::error_code ec;
        if (fs::is_directory(*desktop, ec)) return *desktop;
    }
    return app_data_dir();
}

ReportResult create_report(NetworkEnvironment& environment, const std::vector<std::shared_ptr<Document>>& documents,
                           const ReportOptions& options) {
    const Clock& clock = options.clock ? *options.clock : system_clock();
    const double now = clock.now();
    const double cutoff = now - LOG_DAYS * 86400.0;
    logger().info("create_report() -> [started, url=%s]", options.url ? masking::mask_url(*options.url) : "None");
    std::vector<std::string> summary;
    summary.push_back("Tessark diagnostic report");
    summary.push_back("Created: " + _format_time(now, "%Y-%m-%d %H:%M:%S"));
    summary.push_back("Version: Tessark " + version() + " on " + osinfo());

    zip::ZipWriter archive(static_cast<std::time_t>(now));
    Json system = {{"version", version()},
                   {"osinfo", osinfo()},
                   {"osinfo_version", osinfo_version()},
                   {"osinfo_name", osinfo_name()},
                   {"platform", TESSARK_PLATFORM},
                   {"created", _format_time(now, "%Y-%m-%d %H:%M:%S %z")},
                   {"data_dir", unicode::path_to_utf8(options.data_dir)}};

    int removed = 0;
    Json settings = settings_without_secrets(environment, &removed);
    std::size_t setting_count = 0;
    for (const char* scope : {"user", "machine"}) setting_count += settings[scope]["values"].size();
    summary.push_back(fmt::format("Settings: {} value(s) in the main key, {} secret(s) removed", setting_count, removed));

    Json docs = documents_in_work(documents);
    summary.push_back(fmt::format("Documents in work: {}", docs.size()));

    std::vector<std::pair<std::string, std::string>> logs;
    std::vector<std::string> log_notes;
    for (const auto& name : LOG_FILES) {
        const fs::path path = options.data_dir / name;
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        auto text = _read_file(path);
        if (!text) {
            log_notes.push_back(name + " (unreadable)");
            continue;
        }
        std::string recent = recent_log_lines(*text, cutoff);
        if (recent.empty()) {
            log_notes.push_back(name + " (nothing from the last " + std::to_string(LOG_DAYS) + " days)");
            continue;
        }
        const auto lines = std::count(recent.begin(), recent.end(), '\n');
        log_notes.push_back(fmt::format("{} ({} lines)", name, lines));
        logs.emplace_back(name, mask_log_text(recent));
    }
    summary.push_back("Logs of the last 7 days: " + (log_notes.empty() ? std::string("none") : [&] {
        std::string joined;
        for (const auto& note : log_notes) joined += (joined.empty() ? "" : ", ") + note;
        return joined;
    }()));

    Target target = choose_target(options.url, documents, environment);
    Json network = Json::object();
    if (!target.url) {
        summary.push_back("Server: none known (give a server address to check one)");
        network["server"] = nullptr;
    } else if (!origins::is_web_url(*target.url)) {
        summary.push_back("Server: " + masking::mask_url(*target.url) + " is no http or https address; not checked");
        network["server"] = masking::mask_url(*target.url);
        network["error"] = "not an http or https address";
    } else {
        ConnectionCheckOptions connection = options.connection;
        if (!connection.clock) connection.clock = &clock;
        ConnectionReport report = check_connection(environment, *target.url, connection);
        summary.push_back("Server: " + report.url + " (" + target.source + ")");
        summary.push_back("Proxy: " + report.proxy.summary());
        summary.push_back("TLS: " + report.tls.summary());
        summary.push_back("Reachability: " + report.reachability.summary());
        network = report.to_json();
        network["source"] = target.source;
    }

    std::string summary_text;
    for (const auto& line : summary) summary_text += line + "\n";
    archive.add("summary.txt", summary_text);
    archive.add("system.json", system.dump(2) + "\n");
    archive.add("settings.json", settings.dump(2) + "\n");
    archive.add("documents.json", docs.dump(2) + "\n");
    archive.add("network.json", network.dump(2) + "\n");
    for (const auto& [name, text] : logs) archive.add("logs/" + name, text);

    std::error_code ec;
    fs::create_directories(options.output_dir, ec);
    ReportResult result;
    result.path = _free_name(options.output_dir, "Tessark diagnostic report " + _format_time(now, "%Y-%m-%d %H-%M-%S"));
    archive.write(result.path);
    result.summary = summary_text;
    for (const auto& entry : archive.entries()) result.entries.push_back(entry.name);
    logger().info("create_report() -> %s", unicode::path_to_utf8(result.path));
    return result;
}

}  // namespace tessark::diagnostics
