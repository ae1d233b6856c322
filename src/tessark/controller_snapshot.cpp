// The snapshot of a resumable upload, copied by a thread of its own while the upload sends it.
#include "tessark/controller_snapshot.h"

#include <algorithm>
#include <system_error>

#include "tessark/handlers.h"
#include "tessark/osutils.h"

namespace tessark {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_BUFFER = 1024 * 1024;

}  // namespace

std::optional<FileVersion> file_version(const fs::path& path) {
    try {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec) return std::nullopt;
        return FileVersion{static_cast<std::uint64_t>(size), osutils::file_mtime(path)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

UploadSnapshot::UploadSnapshot(const fs::path& source, Sleeper& sleeper) : source_(source) {
    RetryingFile in = retrying_open(source, "rb", sleeper);
    auto before = file_version(source);
    if (!before) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read the file's size and time");
    version_ = *before;
    dir_ = handlers::make_temp_directory();
    path_ = dir_ / "snapshot";
    RetryingFile out;
    try {
        out = retrying_open(path_, "wbx", sleeper);
    } catch (...) {
        out = RetryingFile();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
    // The upload reads exact ranges that the copier has flushed: no read-ahead buffer that could
    // hold the end of the file as it was a moment ago.
    reader_.rdbuf()->pubsetbuf(nullptr, 0);
    reader_.open(path_, std::ios::binary);
    if (!reader_) {
        out = RetryingFile();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot reopen the snapshot");
    }
    std::error_code ec;
    if (fs::remove(path_, ec) && !ec) {
        fs::remove(dir_, ec);
        removed_ = !ec;
    }
    copier_ = std::thread(&UploadSnapshot::_copy, this, std::move(in), std::move(out));
}

UploadSnapshot::~UploadSnapshot() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (copier_.joinable()) copier_.join();
    reader_.close();
    if (removed_) return;
    std::error_code ec;
    fs::remove(path_, ec);
    fs::remove(dir_, ec);
}

void UploadSnapshot::_copy(RetryingFile in, RetryingFile out) {
    try {
        std::string buffer(COPY_BUFFER, '\0');
        std::uint64_t total = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
            std::size_t n = in.read(buffer.data(), buffer.size());
            if (n == 0) break;
            total += n;
            // A file that grows beyond the version's size has changed: no need to read on.
            if (total > version_.size) break;
            out.write(buffer.data(), n);
            out.flush();
            std::lock_guard<std::mutex> lock(mutex_);
            copied_ = total;
            progress_.notify_all();
        }
        in.close();  // the local file is free again before the upload ends
        out.close();
        auto after = file_version(source_);
        _end(total == version_.size && after && *after == version_ ? State::complete : State::changed);
    } catch (const std::exception& error) {
        _end(State::failed, error.what());
    }
}

void UploadSnapshot::_end(State state, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    error_ = error;
    progress_.notify_all();
}

bool UploadSnapshot::wait_until(std::uint64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool whole = end >= version_.size;
    progress_.wait(lock, [&] { return state_ != State::copying || (!whole && copied_ >= end); });
    // Once a change or failure is known nothing more goes out: the last chunk never would.
    return state_ == State::copying || state_ == State::complete;
}

bool UploadSnapshot::finish() { return wait_until(version_.size); }

UploadSnapshot::State UploadSnapshot::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::string UploadSnapshot::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

ByteSource UploadSnapshot::chunk(std::uint64_t start, std::uint64_t length) {
    auto consumed = std::make_shared<std::uint64_t>(0);
    auto position = [this](std::uint64_t at) {
        reader_.clear();
        reader_.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(reader_);
    };
    ByteSource source;
    source.length = length;
    source.read = [this, consumed, length](char* buffer, std::size_t size) -> std::size_t {
        std::uint64_t want = std::min<std::uint64_t>(size, length - *consumed);
        if (want == 0) return 0;
        reader_.read(buffer, static_cast<std::streamsize>(want));
        auto got = static_cast<std::size_t>(reader_.gcount());
        if (got < want) throw std::system_error(std::make_error_code(std::errc::io_error), "the snapshot ended early");
        *consumed += got;
        return got;
    };
    // A chunk goes out again from its start only while none of it has gone out yet. Once part
    // of it has, the server may have kept that part (a resumable upload keeps what arrived),
    // and the same offset would be refused: the HTTP library then reports the transfer as
    // failed instead of sending it again by itself, and the upload counts as a connection
    // failure; the next attempt asks the server how far it got and goes on from there.
    source.rewind = [consumed, start, position] {
        if (*consumed > 0) return false;
        return position(start);
    };
    if (!position(start)) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot seek in the snapshot");
    return source;
}

}  // namespace tessark
