#pragma once
// The private copy of a local file that a resumable upload sends. The copy is made while the
// upload runs: a copier thread reads the local file once from start to end and appends it to the
// snapshot, and the upload sends each chunk from the snapshot as soon as the copier has passed its
// end, so copying and sending overlap and the local file is held open only as long as reading it
// takes. The copier notes the file's size and modification time before and after reading; a file
// that grew, shrank or was written to meanwhile makes the snapshot "changed", and the upload holds
// back its last chunk, so the server never completes a mixture of two versions.
//
// The snapshot lives in a new owner-only folder; where the system allows removing an open file the
// name is gone at once (an anonymous file), elsewhere the file and its folder go when the snapshot
// is destroyed. It holds only its read and write handles and a copy buffer of 1 MiB in memory.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tessark/http/body.h"
#include "tessark/retrying.h"

namespace tessark {

class Sleeper;

// What identifies one saved version of a local file: its size and modification time.
struct FileVersion {
    std::uint64_t size = 0;
    double mtime = 0;
    bool operator==(const FileVersion& other) const { return size == other.size && mtime == other.mtime; }
    bool operator!=(const FileVersion& other) const { return !(*this == other); }
};

// The version of the file now; absent when it cannot be read (missing, or being replaced).
std::optional<FileVersion> file_version(const std::filesystem::path& path);

class UploadSnapshot {
public:
    enum class State { copying, complete, changed, failed };

    // Opens the local file with the retrying open, notes its version and starts copying. Raises
    // std::system_error when the file or the snapshot cannot be opened.
    UploadSnapshot(const std::filesystem::path& source, Sleeper& sleeper);
    // Stops a copy still running and removes the snapshot.
    ~UploadSnapshot();
    UploadSnapshot(const UploadSnapshot&) = delete;
    UploadSnapshot& operator=(const UploadSnapshot&) = delete;

    // The size of the version being copied (the length the upload announces) and that version.
    std::uint64_t size() const { return version_.size; }
    const FileVersion& version() const { return version_; }

    // Waits until the bytes [0, end) are in the snapshot; for an `end` at the size of the file,
    // until the copy has ended and the version is checked. False when the copy failed or the file
    // changed (see state()).
    bool wait_until(std::uint64_t end);
    // Waits for the copy to end; true when the snapshot holds the whole version, unchanged.
    bool finish();
    State state() const;
    // The operating-system error that ended the copy (state failed).
    std::string error() const;

    // The bytes [start, start + length) as a request body; they must be copied already
    // (wait_until). Read errors raise std::system_error.
    ByteSource chunk(std::uint64_t start, std::uint64_t length);

private:
    void _copy(RetryingFile in, RetryingFile out);
    void _end(State state, const std::string& error = {});

    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::filesystem::path source_;
    FileVersion version_;
    std::ifstream reader_;
    bool removed_ = false;

    mutable std::mutex mutex_;
    std::condition_variable progress_;
    std::uint64_t copied_ = 0;  // bytes written to the snapshot and flushed
    State state_ = State::copying;
    std::string error_;
    bool stop_ = false;
    std::thread copier_;
};

}  // namespace tessark
