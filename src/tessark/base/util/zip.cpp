// The zip writer. Layout per entry: a local header, the name, the stored bytes; then one
// central-directory record per entry and the end record. All numbers little-endian.
#include "tessark/base/util/zip.h"

#include "tessark/base/file_primitives.h"
#include "tessark/base/osutils.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace tessark::zip {
namespace {

constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_RECORD = 0x06054b50;
constexpr std::uint16_t VERSION_NEEDED = 10;     // stored entries
constexpr std::uint16_t VERSION_MADE_BY = 0x0314;  // Unix, 2.0 (so the mode bits below count)
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint32_t FILE_MODE = 0100644u << 16;  // regular file, rw-r--r--
constexpr std::uint64_t LIMIT = 0xFFFFFFFFu;
constexpr std::size_t MAX_ENTRIES = 0xFFFF;

const std::array<std::uint32_t, 256>& _table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void _u16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void _u32(std::string& out, std::uint32_t v) {
    _u16(out, v & 0xFFFF);
    _u16(out, v >> 16);
}

bool _valid_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return name.size() <= 0xFFFF;
}

}  // namespace

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    const auto& table = _table();
    crc = ~crc;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

ZipWriter::ZipWriter(std::time_t modified) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &modified);
#else
    localtime_r(&modified, &local);
#endif
    int year = local.tm_year + 1900;
    if (year < 1980) {  // the format starts in 1980
        local = std::tm{};
        local.tm_mday = 1;
        year = 1980;
    }
    dos_time_ = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    dos_date_ = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

void ZipWriter::add(std::string name, std::string content) {
    if (!_valid_name(name)) throw std::invalid_argument("not a name for an archive entry: " + name);
    for (const auto& entry : entries_)
        if (entry.name == name) throw std::invalid_argument("the archive has an entry " + name + " already");
    if (entries_.size() >= MAX_ENTRIES) throw std::invalid_argument("too many entries for the archive");
    const std::uint64_t size = 30 + name.size() + content.size() + 46 + name.size();
    if (total_ + size + 22 > LIMIT) throw std::invalid_argument("the archive would be too large");
    total_ += size;
    entries_.push_back({std::move(name), std::move(content)});
}

std::string ZipWriter::bytes() const {
    std::string out;
    out.reserve(total_ + 22);
    std::string central;
    for (const auto& entry : entries_) {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(entry.content);
        const auto size = static_cast<std::uint32_t>(entry.content.size());
        const auto name_size = static_cast<std::uint16_t>(entry.name.size());

        _u32(out, LOCAL_HEADER);
        _u16(out, VERSION_NEEDED);
        _u16(out, FLAG_UTF8);
        _u16(out, 0);  // stored
        _u16(out, dos_time_);
        _u16(out, dos_date_);
        _u32(out, crc);
        _u32(out, size);
        _u32(out, size);
        _u16(out, name_size);
        _u16(out, 0);  // no extra field
        out += entry.name;
        out += entry.content;

        _u32(central, CENTRAL_HEADER);
        _u16(central, VERSION_MADE_BY);
        _u16(central, VERSION_NEEDED);
        _u16(central, FLAG_UTF8);
        _u16(central, 0);
        _u16(central, dos_time_);
        _u16(central, dos_date_);
        _u32(central, crc);
        _u32(central, size);
        _u32(central, size);
        _u16(central, name_size);
        _u16(central, 0);  // extra
        _u16(central, 0);  // comment
        _u16(central, 0);  // disk
        _u16(central, 0);  // internal attributes
        _u32(central, FILE_MODE);
        _u32(central, offset);
        central += entry.name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    _u32(out, END_RECORD);
    _u16(out, 0);
    _u16(out, 0);
    _u16(out, static_cast<std::uint32_t>(entries_.size()));
    _u16(out, static_cast<std::uint32_t>(entries_.size()));
    _u32(out, static_cast<std::uint32_t>(central.size()));
    _u32(out, central_offset);
    _u16(out, 0);  // no comment
    return out;
}

void ZipWriter::write(const std::filesystem::path& path) const {
    const std::string data = bytes();
    std::filesystem::path temporary = path;
    temporary += ".part";
    std::FILE* file = osutils::open_file(temporary, "wb");
    if (!file)
        throw std::filesystem::filesystem_error("cannot write the archive", path,
                                                std::error_code(errno, std::generic_category()));
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    if (std::fclose(file) != 0 || !written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error("cannot write the archive", path,
                                                std::make_error_code(std::errc::io_error));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error("cannot write the archive", path, ec);
    }
}

}  // namespace tessark::zip
