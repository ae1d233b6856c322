#pragma once
// The server's settings: command line first, then the configuration file of the data folder
// (created on first start with a fresh token secret and admin key, readable by the owner only).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessark::devserver {

struct Config {
    std::filesystem::path data_dir;
    std::filesystem::path config_file;  // default: <data>/devserver.json
    std::filesystem::path tls_dir;      // default: <data>/tls
    std::filesystem::path ready_file;   // empty: none
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    std::optional<uint16_t> tls_port = 8443;  // absent: no TLS listener
    std::string secret;                       // HS256 key of the tokens
    std::string admin_key;                    // key of the admin interface
    std::string user = "devuser";             // the user of the page's links
    std::string bcc = "dossier-4711@mail.tessark.test";
    double token_lifetime = 86400;            // seconds; lifetime of the tokens the server issues
    double max_lifetime = 0;                  // seconds; 0: run until stopped
    bool seed = false;
    // "hostile": the sample documents also hold those of a hostile server (samples.h), and a
    // reset brings them back.
    std::string profile;
    bool quiet = false;
    // Which of the file settings the command line gave (it wins over the file).
    bool user_given = false;
    bool token_lifetime_given = false;
};

struct ParseOutcome {
    std::optional<Config> config;  // absent: stop with `exit_code` after printing `message`
    int exit_code = 0;
    std::string message;
};

std::string usage_text();

// Reads the command line. Does not touch the disk.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// Fills secret, admin key and the other file settings from the configuration file, creating
// it (mode 0600) with random values when missing. The environment variable
// TESSARK_DEVSERVER_ADMIN_KEY, when set, gives the admin key. Throws std::runtime_error.
void load_settings(Config& config);

// Writes a text file atomically (temporary file and rename) with the given permission bits.
void write_file_atomically(const std::filesystem::path& path, const std::string& content, unsigned mode = 0644);
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tessark::devserver
