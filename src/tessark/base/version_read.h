#pragma once
// Reading one saved version of a document that an editor may be saving at the same time. Each
// read opens the file (sharing reading, writing and deletion with everyone), checks that the open
// file is the version the reader expects, reads, checks again and closes the file: the document
// is never held open between two reads, so an editor's save (writing a temporary file, renaming
// the document away, renaming the new file in, deleting the old one) always goes through, and
// bytes of a different version are never handed out as the expected one's.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "tessark/base/clock.h"
#include "tessark/base/util/file_version.h"

namespace tessark {

class RetryingFile;

// Raised when the file is not the expected version any more (written, replaced, shorter, gone).
class FileChanged : public std::runtime_error {
public:
    FileChanged() : std::runtime_error("the file changed while it was read") {}
};

// Reads min(size, version.size - offset) bytes at `offset` of `version` of the file at `path`
// into `buffer` and answers how many (0 at or beyond the version's end). Raises FileChanged as
// above; an operating-system error that outlasts the retrying open, or of the read itself, raises
// std::system_error.
std::size_t read_version_at(const std::filesystem::path& path, const FileVersion& version, std::uint64_t offset,
                            char* buffer, std::size_t size, Sleeper& sleeper = system_sleeper());

// Moves the position of an open file to `offset`; raises std::system_error when it cannot.
void seek_to(RetryingFile& file, std::uint64_t offset);

// Whether the file at `path` is `version` now.
bool is_version(const std::filesystem::path& path, const FileVersion& version);

}  // namespace tessark
