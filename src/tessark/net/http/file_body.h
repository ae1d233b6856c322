#pragma once
// A request body made of one saved version of a local file, or a range of it, read while the
// request goes out (version_read.h: one short, fully shared open per read, the version checked
// around every read). The last bytes go out only while the file is still that version, so a
// server never completes a body that mixes two versions: a save during the transfer ends it with
// FileChanged (raised out of the request), and the caller sends the new version again.
#include <cstdint>
#include <filesystem>

#include "tessark/base/clock.h"
#include "tessark/base/util/file_version.h"
#include "tessark/net/http/body.h"

namespace tessark {

enum class Rewind {
    ALWAYS,         // the body may go out again from its start (a server keeps nothing of a cut body)
    BEFORE_SENDING  // only while none of it has gone out (a resumable upload keeps what arrived)
};

// The bytes [start, start + length) of `version` of the file at `path`. Reading raises
// FileChanged or std::system_error (version_read.h).
ByteSource version_body(const std::filesystem::path& path, const FileVersion& version, std::uint64_t start,
                        std::uint64_t length, Rewind rewind, Sleeper& sleeper = system_sleeper());

// The whole version of the file at `path` as it is now. Raises std::system_error (or
// std::filesystem::filesystem_error) when the file cannot be opened (retried as every file
// access) or its version read.
struct VersionBody {
    FileVersion version;
    ByteSource body;
};
VersionBody whole_version_body(const std::filesystem::path& path, Sleeper& sleeper = system_sleeper());

}  // namespace tessark
