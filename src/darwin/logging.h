#pragma once
// Logging of the macOS application: the common set-up (crash log, error reports, "debug.log"
// at the level of "DebugLog" from the user defaults) and, when started from a terminal, the
// records in the system log as "time - level - message".
#include <filesystem>
#include <memory>
#include <string>

#include "tessark/net/logging_setup.h"
#include "tessark/base/log.h"

namespace tessark::darwin {

class Desktop;

// The line of a record for the system log, every "%" doubled (the system log takes the line
// as a format).
std::string system_log_line(const log::Record& record);

class SystemLogHandler final : public log::Handler {
public:
    // desktop: usable from any thread (records come from every thread).
    explicit SystemLogHandler(Desktop& desktop) : desktop_(desktop) {}
    void emit(const log::Record& record) override;

private:
    Desktop& desktop_;
};

// Sets up logging once at launch; interactive: started from a terminal (absent: standard
// input decides).
LoggingState setup_macos_logging(Desktop& desktop, const std::filesystem::path& data_dir,
                                 std::optional<bool> interactive = std::nullopt);

}  // namespace tessark::darwin
