/*
 * Two log handlers for the host's records: one appends lines to a file, the other writes them to
 * the error stream. Both keep only records of the "NMH" logger at or above their level, which each
 * constructor sets to info. setup_nmh_logging() builds them, registers them and returns them. The
 * file handler is left out when no path is given.
 */
#include "nmh/nmh_log.h"

#include <fstream>

#include <fmt/format.h>

namespace tessark::nmh {

namespace {
bool _wanted(const log::Record& record, log::Level threshold) {
    // Only the host's own records; the program's "Tessark" records have their own log.
    return record.logger == NMH_LOGGER && record.level >= threshold;
}
}  // namespace

NMHFileHandler::NMHFileHandler(std::filesystem::path path) : path_(std::move(path)) { level = log::Level::INFO; }

void NMHFileHandler::emit(const log::Record& record) {
    if (!_wanted(record, level)) return;
    // Opened per record: several hosts (one per browser) may append to the same file.
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    // A file that cannot be opened drops the record silently, so logging never stops the host.
    if (!out) return;
    out << log::format_time(record.created) << ' ' << record.message << '\n';
}

NMHStreamHandler::NMHStreamHandler(Streams& streams) : streams_(streams) { level = log::Level::INFO; }

void NMHStreamHandler::emit(const log::Record& record) {
    // With no error stream, the record is dropped before any formatting is done.
    if (!_wanted(record, level) || !streams_.has_error_stream()) return;
    streams_.write_error(fmt::format("{}:{}:{}\n", log::level_name(record.level), record.logger, record.message));
}

std::vector<std::shared_ptr<log::Handler>> setup_nmh_logging(Streams& streams,
                                                            const std::optional<std::filesystem::path>& log_file) {
    log::get_logger(NMH_LOGGER).set_level(log::Level::INFO);
    std::vector<std::shared_ptr<log::Handler>> handlers;
    if (log_file) handlers.push_back(std::make_shared<NMHFileHandler>(*log_file));
    handlers.push_back(std::make_shared<NMHStreamHandler>(streams));
    for (const auto& h : handlers) log::add_handler(h);
    return handlers;
}

}  // namespace tessark::nmh
