// Logging of the macOS application (see logging.h).
#include "darwin/logging.h"

#include "darwin/defaults_settings.h"
#include "darwin/desktop.h"
#include "tessark/base/log_env.h"

namespace tessark::darwin {

// For example, "50% done" becomes "50%% done". The system log takes the line as a format, so a
// single "%" would be read as a conversion.
std::string system_log_line(const log::Record& record) {
    const std::string line = log::format_record("%(asctime)s - %(levelname)s - %(message)s", record);
    std::string doubled;
    doubled.reserve(line.size());
    for (char c : line) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return doubled;
}

void SystemLogHandler::emit(const log::Record& record) {
    // The handler's level is copied from the setup state when it is added, so records below that
    // level never reach the system log.
    if (record.level < level) return;
    desktop_.system_log(system_log_line(record));
}

LoggingState setup_macos_logging(Desktop& desktop, const std::filesystem::path& data_dir,
                                 std::optional<bool> interactive) {
    // An explicit interactive value overrides the standard-input test.
    const bool from_terminal = interactive ? *interactive : log::stdin_is_terminal();
    DefaultsSettings settings(desktop);
    LoggingSetup setup;
    setup.data_dir = data_dir;
    setup.settings = &settings;
    setup.interactive = from_terminal;
    LoggingState state = setup_logging(setup);
    // Only a run started from a terminal gets the system-log handler; otherwise setup_logging's
    // handlers alone apply.
    if (from_terminal) {
        auto handler = std::make_shared<SystemLogHandler>(desktop);
        handler->level = state.level;
        log::add_handler(handler);
    }
    return state;
}

}  // namespace tessark::darwin
