/*
 * Decides where the host logs and whether a start came from a browser, then runs the host on the
 * process's standard streams. The log path is worked out once per process and kept in a
 * function-local static, so determine_log_path() and log_path() may be called in any order and any
 * number of times. run_nmh() sets up logging before it takes the logger and hands control to
 * launch_nmh().
 */
#include "nmh/nmh.h"

#include <exception>

#include "nmh/native_messaging_host.h"
#include "nmh/nmh_argument_parser.h"
#include "nmh/nmh_log.h"
#include "nmh/streams.h"
#include "tessark/base/app_data.h"

namespace tessark::nmh {

namespace {
struct LogPath {
    bool determined = false;
    std::optional<std::filesystem::path> path;
};
LogPath& _log_path() {
    static LogPath value;
    return value;
}
}  // namespace

void determine_log_path() {
    LogPath& lp = _log_path();
    if (lp.determined) return;
    // The flag is set before the attempt, so a data directory that fails is tried only once, and
    // later calls answer nothing instead of retrying.
    lp.determined = true;
    try {
        lp.path = app_data_dir() / NMH_LOG_FILE;
    } catch (const std::exception&) {
        // No data directory: the host still answers, logging to the error stream only.
        lp.path.reset();
    }
}

std::optional<std::filesystem::path> log_path() {
    determine_log_path();
    return _log_path().path;
}

bool is_nmh_invocation(int argc, char** argv) {
    return NMHArgumentParser(NMH_NAME, FIREFOX_ADDON_ID).is_nmh_invocation(program_arguments(argc, argv));
}

int run_nmh(int argc, char** argv) {
    StandardStreams streams;
    setup_nmh_logging(streams, log_path());
    log::Logger& logger = log::get_logger(NMH_LOGGER);
    logger.info("NMH starting...");
    // The replace handler keeps a command line with invalid UTF-8 from throwing during the dump;
    // the bad bytes become replacement characters.
    logger.info("NMH arguments: %s",
                Json(program_arguments(argc, argv)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return launch_nmh(default_operations(), logger, streams);
}

}  // namespace tessark::nmh
