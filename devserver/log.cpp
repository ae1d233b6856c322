/*
 * Writes time-stamped lines to standard error. A process-wide switch silences INFO lines, while
 * ERROR lines and any other level always print.
 */
#include "log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tessark::devserver {

namespace {
std::atomic<bool> g_quiet{false};
std::mutex g_mutex;
}  // namespace

void set_quiet(bool quiet) { g_quiet = quiet; }

void write_log_line(const std::string& level, const std::string& text) {
    if (g_quiet && level == "INFO") return;
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The lock is held only for the print and flush, so lines from concurrent connection threads
    // never interleave. Building the time stamp happens outside the lock.
    std::lock_guard<std::mutex> guard(g_mutex);
    std::fprintf(stderr, "%s,%03d - devserver - %s - %s\n", stamp, static_cast<int>(ms), level.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace tessark::devserver
