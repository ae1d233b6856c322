#pragma once
// The tests' reader of zip archives with stored entries: it walks the central directory,
// checks every local header against it and every entry's CRC-32 (computed here bit by bit, not
// with the program's table), and gives the entries by name. Anything it does not understand
// (compression, a broken record, a wrong checksum) makes the whole archive unreadable.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tessark::test {

inline std::uint32_t bitwise_crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Entry name -> content, or absent (with the reason in `error`) when the archive is not sound.
inline std::optional<std::map<std::string, std::string>> read_zip(const std::string& zip, std::string* error = nullptr) {
    auto fail = [&](const std::string& why) -> std::optional<std::map<std::string, std::string>> {
        if (error) *error = why;
        return std::nullopt;
    };
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (zip.size() < 22) return fail("too short");
    const std::size_t end = zip.size() - 22;  // no archive comment
    if (u32(end) != 0x06054b50) return fail("no end record");
    const std::uint32_t count = u16(end + 10), size = u32(end + 12), offset = u32(end + 16);
    if (static_cast<std::uint64_t>(offset) + size != end) return fail("central directory not before the end record");
    std::map<std::string, std::string> entries;
    std::size_t at = offset;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || u32(at) != 0x02014b50) return fail("bad central record");
        const std::uint32_t method = u16(at + 10), crc = u32(at + 16), stored = u32(at + 20), length = u32(at + 24);
        const std::uint32_t name_length = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        const std::uint32_t local = u32(at + 42);
        if (method != 0 || stored != length) return fail("compressed entry");
        const std::string name = zip.substr(at + 46, name_length);
        if (local + 30 > zip.size() || u32(local) != 0x04034b50) return fail("bad local header of " + name);
        if (u32(local + 14) != crc || u32(local + 18) != stored || zip.substr(local + 30, u16(local + 26)) != name)
            return fail("local header of " + name + " differs from the central directory");
        const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        if (data + stored > offset) return fail("data of " + name + " runs into the directory");
        std::string content = zip.substr(data, stored);
        if (bitwise_crc32(content) != crc) return fail("wrong CRC of " + name);
        if (!entries.emplace(name, std::move(content)).second) return fail("repeated name " + name);
        at += 46 + name_length + extra + comment;
    }
    if (at != end) return fail("central directory size wrong");
    return entries;
}

}  // namespace tessark::test
