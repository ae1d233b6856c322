// Request bodies read from one version of a local file.
#include "tessark/net/http/file_body.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "tessark/base/retrying.h"
#include "tessark/base/version_read.h"

namespace tessark {

ByteSource version_body(const std::filesystem::path& path, const FileVersion& version, std::uint64_t start,
                        std::uint64_t length, Rewind rewind, Sleeper& sleeper) {
    auto consumed = std::make_shared<std::uint64_t>(0);
    Sleeper* pauses = &sleeper;
    ByteSource body;
    body.length = length;
    body.read = [path, version, start, length, consumed, pauses](char* buffer, std::size_t size) -> std::size_t {
        std::uint64_t want = std::min<std::uint64_t>(size, length - *consumed);
        if (want == 0) return 0;
        std::size_t got =
            read_version_at(path, version, start + *consumed, buffer, static_cast<std::size_t>(want), *pauses);
        if (got < want) throw FileChanged();  // the range lies beyond the version's end
        *consumed += got;
        // Every byte has been read and these are the last to go: they go only while the file is
        // still that version, so that what the server completes is that version.
        if (*consumed == length && !is_version(path, version)) throw FileChanged();
        return got;
    };
    body.rewind = [consumed, rewind] {
        if (rewind == Rewind::BEFORE_SENDING && *consumed > 0) return false;
        *consumed = 0;
        return true;
    };
    return body;
}

VersionBody whole_version_body(const std::filesystem::path& path, Sleeper& sleeper) {
    FileVersion version;
    {
        // The file's version as an open handle sees it: the open is retried as every file access.
        RetryingFile file = retrying_open(path, "rb", sleeper);
        auto now = file_version(file.handle());
        if (!now) throw std::system_error(EIO, std::generic_category(), "cannot read the file's size and time");
        version = *now;
    }
    return VersionBody{version, version_body(path, version, 0, version.size, Rewind::ALWAYS, sleeper)};
}

}  // namespace tessark
