#pragma once
// File operations that ride out short-lived failures (a virus scanner or an indexer holding a
// file, an editor that has not yet released it): the plain operation, retried on
// operating-system errors only (std::system_error and std::filesystem::filesystem_error), at
// most RETRY_ATTEMPTS attempts with pauses of 0.5 s growing by the factor 1.5 between them
// (0.5, 0.75, 1.125, 1.6875, 2.53125 s; none after the last attempt). The last error reaches
// the caller. Every access to local working files goes through these.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "tessark/base/clock.h"

namespace tessark {

inline constexpr int RETRY_ATTEMPTS = 6;
inline constexpr double RETRY_FIRST_PAUSE = 0.5;
inline constexpr double RETRY_FACTOR = 1.5;

namespace detail {
void log_retry(const char* operation, const std::filesystem::path& path, const std::system_error& error,
               int attempt, double pause);
}

// Runs op() until it returns without a std::system_error, as described above. Other
// exceptions pass through at once.
template <typename Op>
auto retrying_call(const char* operation, const std::filesystem::path& path, Op&& op,
                   Sleeper& sleeper = system_sleeper()) -> decltype(op()) {
    double pause = RETRY_FIRST_PAUSE;
    for (int attempt = 1;; ++attempt) {
        try {
            return op();
        } catch (const std::system_error& error) {
            if (attempt >= RETRY_ATTEMPTS) throw;
            detail::log_retry(operation, path, error, attempt, pause);
        }
        sleeper.sleep(pause);
        pause *= RETRY_FACTOR;
    }
}

// An open file in binary mode, closed when it goes out of scope. Reads and writes report
// operating-system failures as std::system_error (with the errno value).
class RetryingFile {
public:
    RetryingFile() = default;
    RetryingFile(std::FILE* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    RetryingFile(RetryingFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}
    RetryingFile& operator=(RetryingFile&& other) noexcept;
    RetryingFile(const RetryingFile&) = delete;
    RetryingFile& operator=(const RetryingFile&) = delete;
    ~RetryingFile();

    bool is_open() const { return handle_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }
    std::FILE* handle() const { return handle_; }

    // Up to size bytes; fewer only at the end of the file (0 there).
    std::size_t read(void* buffer, std::size_t size);
    // Up to max_size bytes as a string (empty at the end of the file).
    std::string read(std::size_t max_size);
    // Everything from the current position to the end.
    std::string read_all();
    void write(const void* data, std::size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }
    void flush();
    // Closes now and reports a failure of the final flush; the destructor closes silently.
    void close();

private:
    [[noreturn]] void _fail(const char* what, int error) const;
    std::FILE* handle_ = nullptr;
    std::filesystem::path path_;
};

// Opens path with an fopen mode ("rb", "wb", "ab", "r+b", "w+b", "a+b"; a missing "b"
// is added, files are always binary). Failure: std::filesystem::filesystem_error with the
// errno value, retried as above.
RetryingFile retrying_open(const std::filesystem::path& path, std::string_view mode, Sleeper& sleeper = system_sleeper());

// Removes a file (not a directory); a missing file is an error, as is a directory.
void retrying_remove(const std::filesystem::path& path, Sleeper& sleeper = system_sleeper());

// Removes a directory tree; a missing path, a file or a symbolic link is an error.
void retrying_rmtree(const std::filesystem::path& path, Sleeper& sleeper = system_sleeper());

// Moves src to dst and returns where it went: into dst when dst is an existing directory
// (an entry of the same name there is an error), else to dst (an existing file is replaced).
// A rename where possible, otherwise copy (with the modification time) and delete.
std::filesystem::path retrying_move(const std::filesystem::path& src, const std::filesystem::path& dst,
                                    Sleeper& sleeper = system_sleeper());

// The modification time in seconds since the Unix epoch, with fractions.
double retrying_getmtime(const std::filesystem::path& path, Sleeper& sleeper = system_sleeper());

}  // namespace tessark
