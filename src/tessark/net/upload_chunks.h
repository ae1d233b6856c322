#pragma once
// What a resumable upload sends: the saved version of the local file it announced, and nothing
// else.
//
// DocumentChunks sends each chunk straight from the local file, read in small pieces as the
// connection takes them, as the other upload routes send the file: nothing is copied to disk or
// held in memory. The file is open only for each read (file_body.h), never across the network
// time, so an editor's save is never refused. Its version (file_version.h) is compared with the
// one noted at the start before every chunk, around every read, and once more after the last
// bytes of the version are read and before they go out: a file that grew, shrank, was written to
// or replaced meanwhile ends the upload there (FileChanged), so the server never completes a
// mixture of two versions.
//
// UploadSnapshot keeps the rest of that version when the connection is lost in the middle: the
// bytes from the last offset the server confirmed to the end, copied at once (read as the chunks
// are, and checked against the version again), so that the next attempt can finish exactly that version even when the file
// is saved again before it. The copy lives in a new owner-only folder; where the system allows
// removing an open file the name is gone at once (an anonymous file), elsewhere the file and its
// folder go when the snapshot is destroyed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tessark/base/util/file_version.h"
#include "tessark/base/version_read.h"
#include "tessark/net/http/body.h"

namespace tessark {

class RetryingFile;
class Sleeper;

class DocumentChunks {
public:
    // Opens the local file with the retrying open and notes its version. Raises std::system_error
    // (or std::filesystem::filesystem_error) when the file cannot be opened or its version read.
    DocumentChunks(const std::filesystem::path& source, Sleeper& sleeper);

    const FileVersion& version() const { return version_; }
    std::uint64_t size() const { return version_.size; }

    // The bytes [start, start + length) of the version as a request body, read from the file
    // while it is sent; absent when the file is no longer that version. Opening raises
    // std::system_error; reading raises it for a read error and FileChanged for a change.
    std::optional<ByteSource> chunk(std::uint64_t start, std::uint64_t length);

private:
    std::filesystem::path source_;
    Sleeper& sleeper_;
    FileVersion version_;
};

class UploadSnapshot {
public:
    // Copies the bytes from `start` to the end of `version` out of the local file. Raises
    // std::system_error when the file or the snapshot cannot be opened, read or written.
    UploadSnapshot(const std::filesystem::path& source, std::uint64_t start, const FileVersion& version,
                   Sleeper& sleeper);
    ~UploadSnapshot();
    UploadSnapshot(const UploadSnapshot&) = delete;
    UploadSnapshot& operator=(const UploadSnapshot&) = delete;

    // Whether the copy holds exactly that version's bytes: the file was that version before and
    // after it was read.
    bool intact() const { return intact_; }
    const FileVersion& version() const { return version_; }
    std::uint64_t size() const { return version_.size; }
    // The first byte it holds: the offset the server had confirmed when the connection was lost.
    std::uint64_t start() const { return start_; }

    // The bytes [start, start + length) as a request body; `start` must not lie before start().
    // Read errors raise std::system_error.
    ByteSource chunk(std::uint64_t start, std::uint64_t length);

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    FileVersion version_;
    std::uint64_t start_ = 0;
    bool intact_ = false;
    std::shared_ptr<RetryingFile> reader_;  // the copy (Tessark's own), open for reading
    bool removed_ = false;
};

}  // namespace tessark
