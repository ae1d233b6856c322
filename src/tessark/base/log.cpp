// The logger tree and record dispatch. Hand-written rather than taken from a logging library
// because the records carry the error-report fields (fingerprint, data, request) end to end
// and the file lines must match the program's established "asctime - name - level - message"
// form exactly; the whole model is a few dozen lines.
#include "tessark/base/log.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <typeinfo>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tessark/base/util/stack_trace.h"
#include "tessark/base/util/url_mask.h"

namespace tessark::log {
namespace {

struct Registry {
    std::mutex mutex;
    Logger root{"root", nullptr};
    std::map<std::string, std::unique_ptr<Logger>> loggers;
    std::vector<std::shared_ptr<Handler>> handlers;
};

Registry& _registry() {
    // Never destroyed: records may still arrive from other threads while the process ends.
    static Registry* registry = [] {
        auto* r = new Registry;
        r->root.set_level(Level::INFO);
        return r;
    }();
    return *registry;
}

Logger& _get_locked(Registry& r, const std::string& name) {
    if (name.empty()) return r.root;
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return *it->second;
    const Logger* parent = &r.root;
    if (auto dot = name.rfind('.'); dot != std::string::npos) parent = &_get_locked(r, name.substr(0, dot));
    auto logger = std::make_unique<Logger>(name, parent);
    Logger& ref = *logger;
    r.loggers.emplace(name, std::move(logger));
    return ref;
}

// Records logged from inside a handler are dispatched too, but never deeper than this, so a
// handler that logs about its own trouble cannot recurse without end.
constexpr int MAX_DISPATCH_DEPTH = 3;
thread_local int dispatch_depth = 0;

void _replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::DEBUG: return "DEBUG";
        case Level::INFO: return "INFO";
        case Level::WARNING: return "WARNING";
        case Level::ERROR: return "ERROR";
        case Level::CRITICAL: return "CRITICAL";
    }
    return "NOTSET";
}

Level Logger::effective_level() const {
    for (const Logger* logger = this; logger; logger = logger->parent_) {
        if (int level = logger->level_.load(std::memory_order_relaxed)) return static_cast<Level>(level);
    }
    return Level::INFO;
}

bool Logger::is_enabled_for(Level level) const { return level >= effective_level(); }

void Logger::log(Level level, std::string message, Extra extra) const {
    if (!is_enabled_for(level)) return;
    if (dispatch_depth >= MAX_DISPATCH_DEPTH) return;
    // Whatever the caller masked already, no URL's query value and no token leaves a record.
    Record record{name_, level, masking::mask_secrets_in_text(message), 0.0, std::move(extra), {}};
    if (record.extra.exception) record.extra.exception = masking::mask_secrets_in_text(*record.extra.exception);
    if (!record.extra.data.is_null()) record.extra.data = masking::mask_secrets_in(record.extra.data);
    if (record.extra.request) record.extra.request = masking::mask_secrets_in(*record.extra.request);
    record.created = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (record.extra.stack) record.stack = crash::current_stack_trace(1);

    std::vector<std::shared_ptr<Handler>> handlers;
    {
        auto& r = _registry();
        std::lock_guard lock(r.mutex);
        handlers = r.handlers;
    }
    ++dispatch_depth;
    for (const auto& handler : handlers) {
        if (record.level < handler->level.load()) continue;
        try {
            handler->emit(record);
        } catch (...) {
            // A broken output must not break the caller; the other outputs still get the record.
        }
    }
    --dispatch_depth;
}

Logger& get_logger(const std::string& name) {
    auto& r = _registry();
    std::lock_guard lock(r.mutex);
    return _get_locked(r, name);
}

Logger& root() { return _registry().root; }

void set_root_level(Level level) { root().set_level(level); }

Level root_level() { return root().effective_level(); }

void add_handler(std::shared_ptr<Handler> handler) {
    auto& r = _registry();
    std::lock_guard lock(r.mutex);
    r.handlers.push_back(std::move(handler));
}

void remove_handler(const std::shared_ptr<Handler>& handler) {
    auto& r = _registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.handlers, handler);
}

void clear_handlers() {
    auto& r = _registry();
    std::lock_guard lock(r.mutex);
    r.handlers.clear();
}

void flush_handlers(double timeout_seconds) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        auto& r = _registry();
        std::lock_guard lock(r.mutex);
        handlers = r.handlers;
    }
    for (const auto& handler : handlers) {
        try {
            handler->flush(timeout_seconds);
        } catch (...) {
        }
    }
}

std::string format_time(double created) {
    double whole = std::floor(created);
    // A hair above the fraction so that .123 stored as .12299999 still shows 123.
    auto millis = static_cast<int>((created - whole) * 1000.0 + 0.001);
    if (millis > 999) millis = 999;
    std::tm tm = fmt::localtime(static_cast<std::time_t>(whole));
    return fmt::format("{:%Y-%m-%d %H:%M:%S},{:03d}", tm, millis);
}

std::string format_record(std::string_view pattern, const Record& record) {
    std::string line(pattern);
    // The message goes in last, so that pattern names inside a message stay as they are.
    _replace_all(line, "%(asctime)s", format_time(record.created));
    _replace_all(line, "%(name)s", record.logger);
    _replace_all(line, "%(levelname)s", level_name(record.level));
    auto pos = line.find("%(message)s");
    if (pos != std::string::npos) line.replace(pos, 11, record.message);
    auto append_block = [&line](std::string block) {
        while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.pop_back();
        if (!block.empty()) line += "\n" + block;
    };
    if (record.extra.exception) append_block(*record.extra.exception);
    if (!record.stack.empty()) append_block("Stack (most recent call first):\n" + record.stack);
    return line;
}

std::string describe_exception(std::exception_ptr failure) {
    if (!failure) return "no failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        const char* mangled = typeid(e).name();
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string type = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
        return type + ": " + e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace tessark::log
