#pragma once
// A zip archive written whole from memory, for the reports the program hands to the user. The
// entries are stored uncompressed: no compression library is part of both builds, and the
// archive holds a few megabytes of text at most. Names are UTF-8 (the archive says so), the
// times are local times in the archive's two-second resolution, and the file is written through
// a temporary file beside it and renamed into place, so a failure never leaves half an archive.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessark::zip {

// The CRC-32 of the zip format (polynomial 0xEDB88320), continued from `crc`.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

struct Entry {
    std::string name;     // the path inside the archive, "/"-separated
    std::string content;  // the bytes
};

class ZipWriter {
public:
    // `modified`: the time every entry carries (local time is taken from it).
    explicit ZipWriter(std::time_t modified);

    // Adds an entry. A name that is empty, absolute, has a ".." segment or a backslash, or
    // repeats an earlier one is refused with std::invalid_argument; so is an archive that
    // would outgrow the format without its 64-bit extension (4 GiB, 65535 entries).
    void add(std::string name, std::string content);

    // The archive's bytes.
    std::string bytes() const;
    // Writes the archive to `path` (temporary file, then rename). Throws
    // std::filesystem::filesystem_error when it cannot be written.
    void write(const std::filesystem::path& path) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    std::vector<Entry> entries_;
    std::uint64_t total_ = 0;
};

}  // namespace tessark::zip
