// Reading one saved version of a document, one short open per read.
#include "tessark/base/version_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tessark/base/file_primitives.h"
#include "tessark/base/osutils.h"
#include "tessark/base/retrying.h"

namespace tessark {

void seek_to(RetryingFile& file, std::uint64_t offset) {
#if defined(_WIN32)
    int rc = _fseeki64(file.handle(), static_cast<__int64>(offset), SEEK_SET);
#else
    int rc = fseeko(file.handle(), static_cast<off_t>(offset), SEEK_SET);
#endif
    if (rc != 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot seek in the file");
}

namespace {

// The file opened for reading. A missing file is a file that changed (an editor between renaming
// the document away and the new one in); other failures are retried as every file access is.
RetryingFile _open(const std::filesystem::path& path, Sleeper& sleeper) {
    errno = 0;
    if (std::FILE* handle = osutils::open_file(path, "rb")) return RetryingFile(handle, path);
    if (errno == ENOENT) throw FileChanged();
    return retrying_open(path, "rb", sleeper);
}

}  // namespace

std::size_t read_version_at(const std::filesystem::path& path, const FileVersion& version, std::uint64_t offset,
                            char* buffer, std::size_t size, Sleeper& sleeper) {
    if (offset >= version.size) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, version.size - offset));
    if (want == 0) return 0;
    RetryingFile file = _open(path, sleeper);
    auto before = file_version(file.handle());
    if (!before || *before != version) throw FileChanged();
    std::setvbuf(file.handle(), nullptr, _IONBF, 0);  // exactly the bytes asked for, no read-ahead
    seek_to(file, offset);
    std::size_t got = file.read(buffer, want);
    auto after = file_version(file.handle());
    if (got < want || !after || *after != version) throw FileChanged();
    return got;
}

bool is_version(const std::filesystem::path& path, const FileVersion& version) {
    auto now = file_version(path);
    return now && *now == version;
}

}  // namespace tessark
