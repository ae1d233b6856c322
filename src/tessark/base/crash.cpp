// Handling of failures that no code caught: the crash-log block, the error record, and the
// std::terminate handler. The Windows filter for structured exceptions is in the platform part.
#include "tessark/base/crash.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tessark/base/log.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/url_mask.h"

namespace tessark::crash {
namespace {

// How long a crashing process waits for its error report to leave.
constexpr double REPORT_FLUSH_SECONDS = 2.0;

std::mutex install_mutex;
std::filesystem::path* installed_dir = nullptr;  // never freed: used while the process ends

std::string _split_type_and_message(const std::string& description, std::string& message) {
    auto colon = description.find(": ");
    if (colon == std::string::npos) {
        message = description;
        return "unknown failure";
    }
    message = description.substr(colon + 2);
    return description.substr(0, colon);
}

[[noreturn]] void _on_terminate() {
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) std::abort();  // a failure inside the handler itself
    std::string kind = "std::terminate";
    std::string failure = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        kind = _split_type_and_message(log::describe_exception(current), failure);
    }
    std::filesystem::path dir;
    {
        std::lock_guard lock(install_mutex);
        if (installed_dir) dir = *installed_dir;
    }
    crash_log(dir, kind, failure, current_stack_trace(1));
    std::abort();
}

}  // namespace

void install_crash_handler(const std::filesystem::path& data_dir) {
    {
        std::lock_guard lock(install_mutex);
        if (installed_dir) {
            *installed_dir = data_dir;
        } else {
            installed_dir = new std::filesystem::path(data_dir);
        }
    }
    std::set_terminate(&_on_terminate);
    detail::install_platform_handler(data_dir);
}

void crash_log(const std::filesystem::path& data_dir, const std::string& kind, const std::string& failure,
               const std::string& stack_trace, Sleeper& sleeper) {
    // A failure's text may quote a URL or a token (a redirect target, a request text).
    const std::string description = masking::mask_secrets_in_text(kind + ": " + failure);
    std::string trace = masking::mask_secrets_in_text(stack_trace);
    while (!trace.empty() && trace.back() == '\n') trace.pop_back();
    try {
        if (!data_dir.empty()) {
            std::tm now = fmt::localtime(std::time(nullptr));
            std::string block = fmt::format("------\n{:%Y-%m-%d %H:%M:%S} Uncaught exception\n", now);
            if (!trace.empty()) block += "Stack (most recent call first):\n" + trace + "\n";
            block += description + "\n";
            RetryingFile file = retrying_open(data_dir / CRASH_LOG_NAME, "ab", sleeper);
            file.write(block);
            file.close();
        }
    } catch (...) {
        // The crash log is a courtesy; the record below still reaches the log and the reports.
    }
    try {
        log::Extra extra;
        extra.exception = trace.empty() ? description : description + "\n" + trace;
        logger().log(log::Level::ERROR, "Uncaught exception.", std::move(extra));
        log::flush_handlers(REPORT_FLUSH_SECONDS);
    } catch (...) {
    }
}

}  // namespace tessark::crash
