// The chunks of a resumable upload, sent from the local file, and the snapshot that keeps the rest
// of the version after a lost connection.
#include "tessark/net/upload_chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

#include "tessark/base/util/temp_directory.h"
#include "tessark/base/osutils.h"
#include "tessark/base/retrying.h"
#include "tessark/base/version_read.h"
#include "tessark/net/http/file_body.h"

namespace tessark {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_BUFFER = 1024 * 1024;

[[noreturn]] void _io_error(const char* what) {
    throw std::system_error(std::make_error_code(std::errc::io_error), what);
}

// `length` bytes of an open file from `offset` as a request body, read straight into the
// connection's buffer. A short read calls `ended_early` (which raises); `after_last` runs once the
// last byte has been read, before it goes out, and may raise to keep it back. The body goes out
// again from its start only while none of it has gone out: once part of it has, the server may
// have kept that part (a resumable upload keeps what arrived) and would refuse the same offset,
// so the HTTP library reports the transfer as failed instead of sending it again by itself; the
// next attempt asks the server how far it got.
ByteSource _file_range(std::shared_ptr<RetryingFile> in, std::uint64_t offset, std::uint64_t length,
                       std::function<void()> ended_early, std::function<void()> after_last = {}) {
    seek_to(*in, offset);
    auto consumed = std::make_shared<std::uint64_t>(0);
    ByteSource body;
    body.length = length;
    body.read = [in, consumed, length, ended_early, after_last](char* buffer, std::size_t size) -> std::size_t {
        std::uint64_t want = std::min<std::uint64_t>(size, length - *consumed);
        if (want == 0) return 0;
        std::size_t got = in->read(buffer, static_cast<std::size_t>(want));
        if (got < want) ended_early();
        *consumed += got;
        if (after_last && *consumed == length) after_last();
        return got;
    };
    body.rewind = [in, consumed, offset] {
        if (*consumed > 0) return false;
        try {
            seek_to(*in, offset);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    return body;
}

std::shared_ptr<RetryingFile> _unbuffered(RetryingFile file) {
    auto shared = std::make_shared<RetryingFile>(std::move(file));
    std::setvbuf(shared->handle(), nullptr, _IONBF, 0);  // exact ranges, no read-ahead
    return shared;
}

}  // namespace

DocumentChunks::DocumentChunks(const fs::path& source, Sleeper& sleeper) : source_(source), sleeper_(sleeper) {
    // The version as the open file sees it; the open is retried as every file access is.
    RetryingFile in = retrying_open(source, "rb", sleeper);
    auto now = file_version(in.handle());
    if (!now) _io_error("cannot read the file's size and time");
    version_ = *now;
}

std::optional<ByteSource> DocumentChunks::chunk(std::uint64_t start, std::uint64_t length) {
    if (!is_version(source_, version_)) return std::nullopt;
    return version_body(source_, version_, start, length, Rewind::BEFORE_SENDING, sleeper_);
}

UploadSnapshot::UploadSnapshot(const fs::path& source, std::uint64_t start, const FileVersion& version,
                               Sleeper& sleeper)
    : version_(version), start_(start) {
    dir_ = make_temp_directory();
    path_ = dir_ / "snapshot";
    try {
        RetryingFile out = retrying_open(path_, "wbx", sleeper);
        std::uint64_t wanted = version.size > start ? version.size - start : 0;
        std::uint64_t copied = 0;
        try {
            // Read as the chunks are: one short open of the local file per piece, the version
            // checked around each.
            std::string buffer(COPY_BUFFER, '\0');
            while (copied < wanted) {
                std::size_t n = read_version_at(source, version, start + copied, buffer.data(), buffer.size(), sleeper);
                if (n == 0) break;
                out.write(buffer.data(), n);
                copied += n;
            }
            intact_ = copied == wanted && is_version(source, version);
        } catch (const FileChanged&) {
            intact_ = false;
        }
        out.close();
        reader_ = _unbuffered(retrying_open(path_, "rb", sleeper));
    } catch (...) {
        reader_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
    std::error_code ec;
    if (fs::remove(path_, ec) && !ec) {
        fs::remove(dir_, ec);
        removed_ = !ec;
    }
}

UploadSnapshot::~UploadSnapshot() {
    reader_.reset();
    if (removed_) return;
    std::error_code ec;
    fs::remove(path_, ec);
    fs::remove(dir_, ec);
}

ByteSource UploadSnapshot::chunk(std::uint64_t start, std::uint64_t length) {
    if (start < start_) _io_error("the snapshot does not hold that part");
    return _file_range(reader_, start - start_, length, [] { _io_error("the snapshot ended early"); });
}

}  // namespace tessark
