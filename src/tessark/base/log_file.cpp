/*
 * Turns log records into single lines and writes them to a C stream or a file, each handler
 * holding its own lock around the write and flush so lines from different threads do not
 * interleave. FileHandler keeps a running byte count in size_, which RotatingFileHandler checks
 * before every write to decide whether to move the file to its backup. setup_file_logging builds
 * the outputs from the settings and, under one shared lock, swaps them in for those of any earlier
 * call.
 */
#include "tessark/base/log_file.h"

#include <cerrno>
#include <system_error>

#include "tessark/base/file_primitives.h"
#include "tessark/base/osutils.h"

namespace tessark::log {

StreamHandler::StreamHandler(std::FILE* stream, std::string format) : stream_(stream), format_(std::move(format)) {}

void StreamHandler::emit(const Record& record) {
    // Formatting happens before the lock is taken, so only the write and the flush are serialized.
    const std::string line = format_record(format_, record) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

FileHandler::FileHandler(std::filesystem::path path, std::string format)
    : path_(std::move(path)), format_(std::move(format)) {
    _open("ab");
    if (!file_) throw std::system_error(errno, std::generic_category(), "cannot open the log file " + path_.string());
}

FileHandler::~FileHandler() { _close(); }

void FileHandler::_open(const char* mode) {
    file_ = osutils::open_file(path_, mode);
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    // A size that cannot be read counts as 0, which also keeps RotatingFileHandler from rotating
    // until a write has counted some bytes.
    size_ = ec ? 0 : size;
}

void FileHandler::_close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void FileHandler::emit(const Record& record) {
    const std::string line = format_record(format_, record) + "\n";
    std::lock_guard lock(mutex_);
    _write(line);
}

void FileHandler::_write(const std::string& line) {
    if (!file_) {
        _open("ab");
        // Reopening failed: the record is dropped, and the next record tries to open the file
        // again.
        if (!file_) return;
    }
    std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += written;
}

RotatingFileHandler::RotatingFileHandler(std::filesystem::path path, std::string format, std::uintmax_t max_bytes)
    : FileHandler(std::move(path), std::move(format)), max_bytes_(max_bytes) {}

std::filesystem::path RotatingFileHandler::backup_path() const {
    auto backup = path_;
    backup += ".1";
    return backup;
}

void RotatingFileHandler::_write(const std::string& line) {
    // Example with max_bytes 100: size_ 90 and a 10-byte line give 100, which rotates first; size_
    // 0 never rotates, whatever the line's length.
    if (size_ > 0 && size_ + line.size() >= max_bytes_) {
        _close();
        std::error_code ec;
        std::filesystem::rename(path_, backup_path(), ec);  // replaces an older backup
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(backup_path(), ignored);
            ec.clear();
            std::filesystem::rename(path_, backup_path(), ec);
        }
        // When the rename fails (another program holds the file), keep appending rather than
        // lose records; the next record tries again.
        _open(ec ? "ab" : "wb");
    }
    FileHandler::_write(line);
}

Level configured_level(const UserSystemSettings& settings) {
    // An unset value reads as "0" and gives INFO.
    return settings.get_text("DebugLog", "0") == "1" ? Level::DEBUG : Level::INFO;
}

namespace {
std::mutex setup_mutex;
FileLogging current;
}  // namespace

FileLogging setup_file_logging(const std::filesystem::path& data_dir, const UserSystemSettings& settings,
                               bool interactive) {
    FileLogging result;
    result.level = configured_level(settings);
    if (interactive) {
        result.console = std::make_shared<StreamHandler>(stderr, CONSOLE_FORMAT);
        result.console->level = result.level;
    }
    // Built before the lock: when the file cannot be opened the constructor throws, and the
    // outputs already attached stay as they are.
    result.file = std::make_shared<RotatingFileHandler>(data_dir / DEBUG_LOG_NAME, FILE_FORMAT);
    result.file->level = result.level;

    std::lock_guard lock(setup_mutex);
    if (current.file) remove_handler(current.file);
    if (current.console) remove_handler(current.console);
    if (result.console) add_handler(result.console);
    add_handler(result.file);
    set_root_level(result.level);
    current = result;
    return result;
}

}  // namespace tessark::log
