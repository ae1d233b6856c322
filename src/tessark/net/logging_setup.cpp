// The first instance's logging: crash handler, error reports unless run from a console, and the
// debug log at the level of "DebugLog".
#include "tessark/net/logging_setup.h"

#include "tessark/base/app_data.h"
#include "tessark/base/crash.h"
#include "tessark/base/log_env.h"
#include "tessark/base/log_file.h"
#include "tessark/net/error_reports.h"

namespace tessark {

LoggingState setup_logging(const LoggingSetup& setup) {
    LoggingState state;
    state.data_dir = setup.data_dir ? *setup.data_dir : app_data_dir();
    crash::install_crash_handler(state.data_dir);

    const bool interactive = setup.interactive ? *setup.interactive : log::stdin_is_terminal();
    const std::string dsn = setup.dsn ? *setup.dsn : reports::build_dsn();
    if (!interactive && !dsn.empty()) {
        reports::ReportOptions options;
        options.dsn = dsn;
        options.identity = reports::current_identity();
        options.transport = setup.transport;
        state.reports_on = reports::start_error_reports(std::move(options)) != nullptr;
    }

    UserSystemSettings default_settings;
    const UserSystemSettings& settings = setup.settings ? *setup.settings : default_settings;
    state.level = log::setup_file_logging(state.data_dir, settings, interactive).level;
    return state;
}

}  // namespace tessark
