#pragma once
// The logger tree: the root, "Tessark" for the program and "NMH" for the native-messaging host.
// Records carry a level, the message (printf-style, filled with fmt::sprintf) and extras that
// the error-report handler sends. Credentials are masked before any record is formatted by the
// callers (util/masking.h); the file handler never sees a clear secret from this code base.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "tessark/base/util/json.h"

namespace tessark::log {

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };
const char* level_name(Level level);

// Extra fields of a record (error reports use them).
struct Extra {
    bool stack = false;                    // include the current call stack
    std::vector<std::string> fingerprint;  // groups reports
    Json data = Json::object();            // e.g. {"tessark": {...}}
    std::optional<Json> request;           // {"method","url","headers"} with masked values
    std::optional<std::string> exception;  // description and trace of an attached failure
};

struct Record {
    std::string logger;  // logger name, e.g. "Tessark"
    Level level;
    std::string message;  // filled
    double created;       // seconds since the epoch
    Extra extra;
    std::string stack;    // the call stack at the time of the record, when extra.stack asked for it
};

// An output of records (file, console, error reports, test capture).
class Handler {
public:
    virtual ~Handler() = default;
    virtual void emit(const Record& record) = 0;
    // Waits up to timeout_seconds for records still on their way (error reports); files and
    // consoles write every record at once and have nothing to wait for.
    virtual void flush(double timeout_seconds) {}
    std::atomic<Level> level{Level::DEBUG};
};

class Logger {
public:
    Logger(std::string name, const Logger* parent) : name_(std::move(name)), parent_(parent) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    const std::string& name() const { return name_; }

    // The effective level is this logger's when set, else its parent's ("A.B" -> "A" -> root).
    bool is_enabled_for(Level level) const;
    Level effective_level() const;
    void set_level(std::optional<Level> level) { level_ = level ? static_cast<int>(*level) : 0; }
    void log(Level level, std::string message, Extra extra = {}) const;

    template <typename... Args> void debug(const std::string& f, const Args&... a) const { _fmt(Level::DEBUG, f, a...); }
    template <typename... Args> void info(const std::string& f, const Args&... a) const { _fmt(Level::INFO, f, a...); }
    template <typename... Args> void warning(const std::string& f, const Args&... a) const { _fmt(Level::WARNING, f, a...); }
    template <typename... Args> void error(const std::string& f, const Args&... a) const { _fmt(Level::ERROR, f, a...); }
    // Error with extras (fingerprint, data, request, stack).
    template <typename... Args> void error_extra(Extra extra, const std::string& f, const Args&... a) const {
        if (is_enabled_for(Level::ERROR)) log(Level::ERROR, sprintf_safe(f, a...), std::move(extra));
    }
    template <typename... Args> void warning_extra(Extra extra, const std::string& f, const Args&... a) const {
        if (is_enabled_for(Level::WARNING)) log(Level::WARNING, sprintf_safe(f, a...), std::move(extra));
    }

    // fmt::sprintf that never throws: a format mismatch gives the format text unfilled.
    template <typename... Args> static std::string sprintf_safe(const std::string& f, const Args&... a) {
        if constexpr (sizeof...(Args) == 0) {
            return f;
        } else {
            try { return fmt::sprintf(f, a...); } catch (...) { return f; }
        }
    }

private:
    template <typename... Args> void _fmt(Level level, const std::string& f, const Args&... a) const {
        if (is_enabled_for(level)) log(level, sprintf_safe(f, a...));
    }
    std::string name_;
    const Logger* parent_;
    std::atomic<int> level_{0};  // 0: not set here
};

// Loggers by name; "" is the root. Every record goes to the root's handlers.
Logger& get_logger(const std::string& name = "Tessark");
Logger& root();
void set_root_level(Level level);
Level root_level();
void add_handler(std::shared_ptr<Handler> handler);
void remove_handler(const std::shared_ptr<Handler>& handler);
void clear_handlers();
// Asks every handler to deliver what it still holds, waiting at most timeout_seconds each.
void flush_handlers(double timeout_seconds);

// Local time of a record as "2024-01-31 14:25:01,123".
std::string format_time(double created);
// A record in a line pattern with the fields %(asctime)s, %(name)s, %(levelname)s and
// %(message)s; an attached failure and a requested stack follow on the next lines.
std::string format_record(std::string_view pattern, const Record& record);
// "type: what()" of a failure, for Extra::exception.
std::string describe_exception(std::exception_ptr failure);

}  // namespace tessark::log

namespace tessark {
// The program's own logger, "Tessark".
inline log::Logger& logger() { return log::get_logger("Tessark"); }
}  // namespace tessark
