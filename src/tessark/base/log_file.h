#pragma once
// The log outputs of the desktop program: the rotating "debug.log" in the data directory and,
// when started from a console, the console. Every output writes each record whole, from any
// thread.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "tessark/base/log.h"
#include "tessark/base/settings.h"

namespace tessark::log {

inline constexpr const char* FILE_FORMAT = "%(asctime)s - %(name)s - %(levelname)s - %(message)s";
inline constexpr const char* CONSOLE_FORMAT = "%(asctime)s - %(levelname)s - %(message)s";
inline constexpr const char* DEBUG_LOG_NAME = "debug.log";
// "debug.log" is moved to "debug.log.1" before a record would bring it to this size.
inline constexpr std::uintmax_t DEBUG_LOG_MAX_BYTES = 10383360;

// Lines to a C stream (standard error for the console).
class StreamHandler : public Handler {
public:
    StreamHandler(std::FILE* stream, std::string format);
    void emit(const Record& record) override;

private:
    std::FILE* stream_;
    std::string format_;
    std::mutex mutex_;
};

// Lines appended to a file, opened at construction (throws std::system_error when it cannot be).
class FileHandler : public Handler {
public:
    FileHandler(std::filesystem::path path, std::string format);
    ~FileHandler() override;
    void emit(const Record& record) override;
    const std::filesystem::path& path() const { return path_; }

protected:
    // Writes one finished line (with its line feed) while the lock is held.
    virtual void _write(const std::string& line);
    void _open(const char* mode);
    void _close();

    std::filesystem::path path_;
    std::string format_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;  // bytes in the file, as far as this handler knows
    std::mutex mutex_;
};

// A FileHandler that keeps one backup: when writing a line would bring the file to max_bytes
// or more, the file is first renamed to path + ".1" (replacing an older backup) and a fresh
// file is started. An empty file is never rotated, so an oversized single record is written
// rather than rotated away.
class RotatingFileHandler : public FileHandler {
public:
    RotatingFileHandler(std::filesystem::path path, std::string format, std::uintmax_t max_bytes = DEBUG_LOG_MAX_BYTES);
    std::filesystem::path backup_path() const;

protected:
    void _write(const std::string& line) override;

private:
    std::uintmax_t max_bytes_;
};

// Debug when "DebugLog" is exactly the text "1", else info.
Level configured_level(const UserSystemSettings& settings);

struct FileLogging {
    Level level = Level::INFO;
    std::shared_ptr<RotatingFileHandler> file;
    std::shared_ptr<StreamHandler> console;  // only when started from a console
};

// Reads "DebugLog", attaches "debug.log" in data_dir (and the console when interactive) to the
// root at that level and sets the root level. Earlier outputs from a previous call are removed.
FileLogging setup_file_logging(const std::filesystem::path& data_dir, const UserSystemSettings& settings,
                               bool interactive);

}  // namespace tessark::log
