/*
 * Each public operation wraps its work in a lambda for retrying_call, which reruns the whole
 * lambda after a std::system_error, sleeping through the given Sleeper between attempts. Failures,
 * including precondition checks such as a missing path, are raised as
 * std::filesystem::filesystem_error, itself a std::system_error, so they are retried like any
 * other operating-system error. RetryingFile owns the C stream opened by retrying_open and turns
 * stream errors into the same exception with the errno value; its own reads and writes are not
 * retried.
 */
#include "tessark/base/retrying.h"

#include <algorithm>

#include "tessark/base/log.h"
#include "tessark/base/file_primitives.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/unicode.h"

namespace tessark {
namespace fs = std::filesystem;

namespace detail {
void log_retry(const char* operation, const fs::path& path, const std::system_error& error, int attempt,
               double pause) {
    // Called after every failed attempt except the last, which is rethrown instead; the pause is
    // printed to at most four significant digits.
    logger().debug("%s(%s) failed (attempt %d): %s; retrying in %.4g s", operation, unicode::path_to_utf8(path).c_str(),
                   attempt, error.what(), pause);
}
}  // namespace detail

namespace {

[[noreturn]] void _throw(const char* what, const fs::path& path, std::errc code) {
    throw fs::filesystem_error(what, path, std::make_error_code(code));
}

[[noreturn]] void _throw(const char* what, const fs::path& path, const fs::path& other, std::error_code code) {
    throw fs::filesystem_error(what, path, other, code);
}

// Examples: "w" gives "wb", "r+" gives "r+b", "wx" gives "wbx", and "rb" stays as it is.
std::string _binary_mode(std::string_view mode) {
    std::string out(mode);
    if (out.find('b') == std::string::npos) {
        // "b" right after the first letter/"+" part keeps "wbx"-style modes valid for fopen.
        auto pos = out.find_first_not_of("rwa+");
        out.insert(pos == std::string::npos ? out.size() : pos, "b");
    }
    return out;
}

// Copies src (a file or a tree) to dst, keeping modification times (the copy and delete of a
// move across volumes).
void _copy_for_move(const fs::path& src, const fs::path& dst) {
    // symlink_status does not follow a link, so a link is copied as a link rather than as what it
    // points to.
    auto status = fs::symlink_status(src);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(src, dst);
    } else if (fs::is_directory(status)) {
        fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } else {
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
        fs::last_write_time(dst, fs::last_write_time(src));
    }
}

fs::path _move(const fs::path& src, const fs::path& dst) {
    fs::path target = dst;
    if (fs::is_directory(dst)) {
        // A source written with a trailing separator, such as "a/b/", has an empty filename, so
        // the name "b" comes from its parent path.
        fs::path name = src.filename().empty() ? src.parent_path().filename() : src.filename();
        target = dst / name;
        if (fs::exists(fs::symlink_status(target)))
            _throw("retrying_move: destination already exists", src, target, std::make_error_code(std::errc::file_exists));
    }
    std::error_code ec;
    fs::rename(src, target, ec);
    if (!ec) return target;
    // A rename is not possible (another volume, or a target the system will not replace):
    // copy and delete, like a move between volumes. An error there is the one reported.
    auto status = fs::symlink_status(src);
    if (!fs::exists(status)) _throw("retrying_move", src, target, ec);
    if (fs::is_directory(status)) {
        fs::path resolved_src = fs::weakly_canonical(src), resolved_target = fs::weakly_canonical(target);
        auto [s, t] = std::mismatch(resolved_src.begin(), resolved_src.end(), resolved_target.begin(),
                                    resolved_target.end());
        // The target lies inside the source when every element of the resolved source matches its
        // start: src /d/x with target /d/x/y/x fails here.
        if (s == resolved_src.end())
            _throw("retrying_move: cannot move a directory into itself", src, target,
                   std::make_error_code(std::errc::invalid_argument));
    }
    _copy_for_move(src, target);
    // The source is removed only after the copy returned without throwing, so a failed copy leaves
    // it in place.
    if (fs::is_directory(status)) {
        fs::remove_all(src);
    } else {
        fs::remove(src);
    }
    return target;
}

}  // namespace

RetryingFile& RetryingFile::operator=(RetryingFile&& other) noexcept {
    if (this != &other) {
        if (handle_) std::fclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

RetryingFile::~RetryingFile() {
    if (handle_) std::fclose(handle_);
}

void RetryingFile::_fail(const char* what, int error) const {
    throw fs::filesystem_error(what, path_, std::error_code(error ? error : EIO, std::generic_category()));
}

std::size_t RetryingFile::read(void* buffer, std::size_t size) {
    if (!handle_) _fail("read on a closed file", EBADF);
    errno = 0;
    std::size_t got = std::fread(buffer, 1, size, handle_);
    // A short count without the error flag is the end of the file and is returned as it is.
    if (got < size && std::ferror(handle_)) {
        int error = errno;
        // The error flag is cleared so later calls on the same handle are not judged by this
        // failure.
        std::clearerr(handle_);
        _fail("read", error);
    }
    return got;
}

std::string RetryingFile::read(std::size_t max_size) {
    std::string out(max_size, '\0');
    out.resize(read(out.data(), max_size));
    return out;
}

// Reads in 1 MiB chunks until one comes back short: a file of 2.5 MiB takes three reads, and one
// of exactly 1 MiB takes two, the second returning 0.
std::string RetryingFile::read_all() {
    std::string out;
    constexpr std::size_t CHUNK = 1 << 20;
    for (;;) {
        std::size_t old = out.size();
        out.resize(old + CHUNK);
        std::size_t got = read(out.data() + old, CHUNK);
        out.resize(old + got);
        if (got < CHUNK) return out;
    }
}

void RetryingFile::write(const void* data, std::size_t size) {
    if (!handle_) _fail("write on a closed file", EBADF);
    errno = 0;
    if (std::fwrite(data, 1, size, handle_) != size) {
        int error = errno;
        std::clearerr(handle_);
        _fail("write", error);
    }
}

void RetryingFile::flush() {
    if (!handle_) return;
    errno = 0;
    if (std::fflush(handle_) != 0) _fail("flush", errno);
}

void RetryingFile::close() {
    if (!handle_) return;
    // handle_ is cleared before fclose, so a failing close is not attempted again by the
    // destructor; the C stream is released even when fclose fails.
    std::FILE* handle = std::exchange(handle_, nullptr);
    errno = 0;
    if (std::fclose(handle) != 0) _fail("close", errno);
}

RetryingFile retrying_open(const fs::path& path, std::string_view mode, Sleeper& sleeper) {
    std::string binary = _binary_mode(mode);
    return retrying_call(
        "retrying_open", path,
        [&] {
            errno = 0;
            std::FILE* handle = osutils::open_file(path, binary.c_str());
            if (!handle) {
                int error = errno ? errno : EIO;
                throw fs::filesystem_error("retrying_open", path, std::error_code(error, std::generic_category()));
            }
            return RetryingFile(handle, path);
        },
        sleeper);
}

void retrying_remove(const fs::path& path, Sleeper& sleeper) {
    retrying_call(
        "retrying_remove", path,
        [&] {
            auto status = fs::symlink_status(path);
            if (!fs::exists(status)) _throw("retrying_remove", path, std::errc::no_such_file_or_directory);
            // These checks throw inside the lambda, so a missing path or a directory is retried
            // through all attempts before it reaches the caller.
            if (fs::is_directory(status)) _throw("retrying_remove", path, std::errc::is_a_directory);
            fs::remove(path);
        },
        sleeper);
}

void retrying_rmtree(const fs::path& path, Sleeper& sleeper) {
    retrying_call(
        "retrying_rmtree", path,
        [&] {
            auto status = fs::symlink_status(path);
            if (!fs::exists(status)) _throw("retrying_rmtree", path, std::errc::no_such_file_or_directory);
            // symlink_status reports any link as a link, including one to a directory, so links
            // are refused here with their own message.
            if (fs::is_symlink(status)) _throw("retrying_rmtree: cannot remove a symbolic link as a tree", path, std::errc::not_a_directory);
            if (!fs::is_directory(status)) _throw("retrying_rmtree", path, std::errc::not_a_directory);
            fs::remove_all(path);
        },
        sleeper);
}

fs::path retrying_move(const fs::path& src, const fs::path& dst, Sleeper& sleeper) {
    // Every attempt reruns _move from the start, including the check for an existing entry in dst.
    return retrying_call("retrying_move", src, [&] { return _move(src, dst); }, sleeper);
}

double retrying_getmtime(const fs::path& path, Sleeper& sleeper) {
    return retrying_call("retrying_getmtime", path, [&] { return osutils::file_mtime(path); }, sleeper);
}

}  // namespace tessark
