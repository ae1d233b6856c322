/*
 * Turns the command line into a Config, which load_settings then completes from the JSON settings
 * file in the data folder; the folder is created, and the secret and admin key are generated, when
 * they are missing. parse_command_line has to run first, because load_settings reads data_dir and
 * config_file, and the parser defaults config_file to a path in the data folder. read_file and
 * write_file_atomically are the file helpers. The settings file is rewritten only when a key had
 * to be generated.
 */
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "log.h"

namespace tessark::devserver {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string usage_text() {
    // Printed for --help and placed after the reason in every argument error.
    return "Usage: tessark_devserver --data DIR [options]\n"
           "\n"
           "The development document server of Tessark.\n"
           "\n"
           "  --data DIR            data folder (documents, versions, settings); created when missing\n"
           "  --port N              HTTP port (default 8080; 0 picks a free port)\n"
           "  --tls-port M          HTTPS port (default 8443; 0 picks a free port)\n"
           "  --no-tls              no HTTPS listener\n"
           "  --host ADDR           address to listen on (default 127.0.0.1)\n"
           "  --secret S            token secret (default: from the configuration file, generated once)\n"
           "  --config FILE         configuration file (default DIR/devserver.json)\n"
           "  --tls-dir DIR         certificate folder (default DIR/tls; created when missing)\n"
           "  --seed                create the sample documents\n"
           "  --profile hostile     the samples also hold a hostile server's documents: names of types\n"
           "                        that run code, file:/javascript:/UNC document addresses, a download\n"
           "                        redirected to another origin with a signed query string\n"
           "  --ready-file FILE     write KEY=VALUE lines (addresses, ports) once listening\n"
           "  --user NAME           user of the page's links (default devuser)\n"
           "  --token-lifetime S    lifetime of issued tokens in seconds (default 86400)\n"
           "  --max-lifetime S      stop after S seconds (default: run until stopped)\n"
           "  --quiet               log errors only\n"
           "  --help                this text\n";
}

namespace {

// Accepts one to five decimal digits. Five digits stay well within unsigned before the 65535
// check, so "99999" fails, "0" passes, and "+80" or " 80" fail.
std::optional<uint16_t> _port(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

// Parses the whole string with strtod. Trailing text, range errors and negative values fail, so
// "10" and "1.5" pass but "10s" and "-1" do not.
std::optional<double> _seconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno || !end || *end || v < 0) return std::nullopt;
    return v;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    ParseOutcome out;
    Config config;
    bool have_data = false;
    // Every failure discards the config, sets exit code 2 and puts the reason above the usage
    // text.
    auto fail = [&](const std::string& why) {
        out.config.reset();
        out.exit_code = 2;
        out.message = "tessark_devserver: " + why + "\n\n" + usage_text();
        return out;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it. It returns false when
        // the option is the last argument.
        auto value = [&](std::string& into) -> bool {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string v;
        // --help stops parsing at once with exit code 0 and no config, so arguments after it are
        // never checked.
        if (a == "--help" || a == "-h") {
            out.exit_code = 0;
            out.message = usage_text();
            return out;
        } else if (a == "--seed") {
            config.seed = true;
        } else if (a == "--profile") {
            if (!value(v) || v != "hostile") return fail("--profile needs a profile name: hostile");
            config.profile = v;
        } else if (a == "--quiet") {
            config.quiet = true;
        } else if (a == "--no-tls") {
            // Options apply in order and the last one wins, so --no-tls followed by --tls-port
            // turns HTTPS back on.
            config.tls_port.reset();
        } else if (a == "--data") {
            if (!value(v) || v.empty()) return fail("--data needs a folder");
            config.data_dir = v;
            have_data = true;
        } else if (a == "--port") {
            if (!value(v) || !_port(v)) return fail("--port needs a port number (0 to 65535)");
            config.port = *_port(v);
        } else if (a == "--tls-port") {
            if (!value(v) || !_port(v)) return fail("--tls-port needs a port number (0 to 65535)");
            config.tls_port = *_port(v);
        } else if (a == "--host") {
            if (!value(v) || v.empty()) return fail("--host needs an address");
            config.host = v;
        } else if (a == "--secret") {
            if (!value(v) || v.empty()) return fail("--secret needs a value");
            config.secret = v;
        } else if (a == "--config") {
            if (!value(v) || v.empty()) return fail("--config needs a file");
            config.config_file = v;
        } else if (a == "--tls-dir") {
            if (!value(v) || v.empty()) return fail("--tls-dir needs a folder");
            config.tls_dir = v;
        } else if (a == "--ready-file") {
            if (!value(v) || v.empty()) return fail("--ready-file needs a file");
            config.ready_file = v;
        } else if (a == "--user") {
            if (!value(v) || v.empty()) return fail("--user needs a name");
            config.user = v;
            config.user_given = true;
        } else if (a == "--token-lifetime") {
            // Token lifetimes under one second are refused, while --max-lifetime accepts any
            // non-negative number.
            if (!value(v) || !_seconds(v) || *_seconds(v) < 1) return fail("--token-lifetime needs seconds");
            config.token_lifetime = *_seconds(v);
            config.token_lifetime_given = true;
        } else if (a == "--max-lifetime") {
            if (!value(v) || !_seconds(v)) return fail("--max-lifetime needs seconds");
            config.max_lifetime = *_seconds(v);
        } else {
            return fail("unknown argument: " + a);
        }
    }
    // The defaults that depend on data_dir are filled in only after the loop, so --config and
    // --tls-dir win wherever they appear.
    if (!have_data) return fail("--data is required");
    if (config.config_file.empty()) config.config_file = config.data_dir / "devserver.json";
    if (config.tls_dir.empty()) config.tls_dir = config.data_dir / "tls";
    out.config = std::move(config);
    return out;
}

// Reads the whole file in binary mode. It gives nullopt only when the file cannot be opened; an
// empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes to a uniquely named file next to path and renames it over path, so readers see either the
// old content or all of the new. O_EXCL makes an existing temporary name fail instead of being
// reused. The temporary file is removed when writing or renaming fails.
void write_file_atomically(const fs::path& path, const std::string& content, unsigned mode) {
    fs::path tmp = path;
    tmp += ".tmp-" + random_hex(6);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
    size_t done = 0;
    // write may store fewer bytes than asked or be interrupted, so the loop writes the remainder
    // and retries on EINTR.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    // The fchmod just before sets the mode exactly, since the mode given to open is reduced by the
    // umask; the rename then swaps the finished file in.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot replace " + path.string() + ": " + std::strerror(err));
    }
}

// A missing settings file counts as an empty object, and an unparsable or non-object file throws.
// A secret or admin key that is absent, not a string or empty is generated, and the file is
// written with mode 0600 only when something was added.
void load_settings(Config& config) {
    std::error_code ec;
    fs::create_directories(config.data_dir, ec);
    if (ec) throw std::runtime_error("cannot create the data folder " + config.data_dir.string() + ": " + ec.message());
    Json file = Json::object();
    if (auto text = read_file(config.config_file)) {
        file = Json::parse(*text, nullptr, false);
        if (file.is_discarded() || !file.is_object())
            throw std::runtime_error("the configuration file is not a JSON object: " + config.config_file.string());
    }
    bool changed = false;
    if (!file.contains("secret") || !file["secret"].is_string() || file["secret"].get<std::string>().empty()) {
        file["secret"] = random_hex(32);
        changed = true;
    }
    if (!file.contains("admin_key") || !file["admin_key"].is_string() ||
        file["admin_key"].get<std::string>().empty()) {
        file["admin_key"] = random_hex(20);
        changed = true;
    }
    if (changed) write_file_atomically(config.config_file, file.dump(2) + "\n", 0600);

    // A --secret from the command line wins over the file, but the file's secret is still
    // generated and kept.
    if (config.secret.empty()) config.secret = file["secret"].get<std::string>();
    config.admin_key = file["admin_key"].get<std::string>();
    // A non-empty TESSARK_DEVSERVER_ADMIN_KEY overrides the file's key for this run only and is
    // never written to the file.
    if (const char* env = std::getenv("TESSARK_DEVSERVER_ADMIN_KEY"); env && *env) config.admin_key = env;
    // The file's user and token_lifetime apply only when the command line did not give them. A
    // token_lifetime that is not a number, or is below 1, is ignored.
    if (!config.user_given && file.contains("user") && file["user"].is_string()) config.user = file["user"].get<std::string>();
    if (file.contains("bcc") && file["bcc"].is_string()) config.bcc = file["bcc"].get<std::string>();
    if (!config.token_lifetime_given && file.contains("token_lifetime") && file["token_lifetime"].is_number() &&
        file["token_lifetime"].get<double>() >= 1)
        config.token_lifetime = file["token_lifetime"].get<double>();
    // This is only a warning: a short secret, from --secret or from the file, is still used.
    if (config.secret.size() < 16)
        log_info("the token secret is shorter than 16 characters; tokens are easy to forge");
}

}  // namespace tessark::devserver
