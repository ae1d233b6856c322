#pragma once
// The logging of the desktop program's first instance: crash handler, error reports and the
// debug log, set up once at start.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tessark/base/log.h"
#include "tessark/base/settings.h"

namespace tessark {

namespace reports {
class ReportTransport;
}  // namespace reports

// What the desktop program's start-up may override; every field has the program's default.
struct LoggingSetup {
    std::optional<std::filesystem::path> data_dir;      // default: app_data_dir()
    const UserSystemSettings* settings = nullptr;        // default: UserSystemSettings()
    std::optional<bool> interactive;                     // default: standard input is a terminal
    std::optional<std::string> dsn;                      // default: reports::build_dsn()
    std::shared_ptr<reports::ReportTransport> transport; // default: reports::SentryTransport
};

struct LoggingState {
    std::filesystem::path data_dir;
    log::Level level = log::Level::INFO;
    bool reports_on = false;
};

// Once, early, in the first instance of the desktop program: installs the crash handler,
// starts the error reports unless run from a console, and attaches "debug.log" (and the
// console when run from one) at the level of "DebugLog".
LoggingState setup_logging(const LoggingSetup& setup = {});

}  // namespace tessark
