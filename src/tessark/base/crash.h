#pragma once
// The last resort for failures that no code handled: one block per failure appended to
// "crash.log" in the data directory, then an error record "Uncaught exception." that reaches
// "debug.log" and the error reports.
#include <filesystem>
#include <string>

#include "tessark/base/clock.h"
#include "tessark/base/util/stack_trace.h"

namespace tessark::crash {

inline constexpr const char* CRASH_LOG_NAME = "crash.log";

// Installs crash_log for uncaught C++ exceptions (std::terminate) and, on Windows, for
// structured exceptions that reach the top of a thread (access violations and the like).
// The process still ends afterwards, as it would have without the handler.
void install_crash_handler(const std::filesystem::path& data_dir);

// Appends to data_dir/"crash.log" the block
//   ------
//   2024-01-31 14:25:01 Uncaught exception
//   <stack trace lines>
//   <kind>: <failure>
// opening the file with the shared retry (6 attempts); a file that cannot be written is
// skipped silently. Then logs "Uncaught exception." at error level with the failure attached
// and gives the error reports a moment to leave. Never throws.
void crash_log(const std::filesystem::path& data_dir, const std::string& kind, const std::string& failure,
               const std::string& stack_trace, Sleeper& sleeper = system_sleeper());

namespace detail {
// Platform part of install_crash_handler (Windows: the unhandled-exception filter).
void install_platform_handler(const std::filesystem::path& data_dir);
}  // namespace detail

}  // namespace tessark::crash
