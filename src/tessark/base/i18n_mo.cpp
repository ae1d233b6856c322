/*
 * Parses a compiled gettext catalogue held in memory into a sorted map from original text to
 * translation. A Reader checks bounds on every 32-bit read and on each (length, offset) string
 * pair, so a truncated or corrupt file yields no catalogue instead of reading past the data. Only
 * the first plural form of each entry is kept, and entries with an empty key or translation are
 * dropped.
 */
#include "tessark/base/i18n_mo.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace tessark::i18n {
namespace {

constexpr std::uint32_t MO_MAGIC = 0x950412de;

class Reader {
public:
    Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::optional<std::uint32_t> u32(std::uint64_t offset) const {
        // The offset is 64-bit, so offset + 4 cannot wrap even for table offsets near the 32-bit
        // limit.
        if (offset + 4 > bytes_.size()) return std::nullopt;
        auto b = [&](std::uint64_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[offset + i])); };
        return big_endian_ ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3)) : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
    }

    // The string described by the (length, offset) pair at table_offset.
    std::optional<std::string_view> string_at(std::uint64_t table_offset) const {
        auto length = u32(table_offset);
        auto offset = u32(table_offset + 4);
        if (!length || !offset) return std::nullopt;
        if (static_cast<std::uint64_t>(*offset) + *length > bytes_.size()) return std::nullopt;
        return bytes_.substr(*offset, *length);
    }

private:
    std::string_view bytes_;
    bool big_endian_;
};

std::string_view _first_form(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::optional<Catalogue> Catalogue::parse(std::string_view bytes) {
    // The header is five 32-bit words, 20 bytes: magic, revision, count and the two table offsets.
    if (bytes.size() < 20) return std::nullopt;
    std::optional<Reader> reader;
    // The magic is tried in both byte orders; whichever matches fixes the byte order of every
    // later read.
    if (Reader(bytes, false).u32(0) == MO_MAGIC) {
        reader.emplace(bytes, false);
    } else if (Reader(bytes, true).u32(0) == MO_MAGIC) {
        reader.emplace(bytes, true);
    } else {
        return std::nullopt;
    }
    auto revision = reader->u32(4);
    auto count = reader->u32(8);
    auto originals = reader->u32(12);
    auto translations = reader->u32(16);
    if (!revision || !count || !originals || !translations) return std::nullopt;
    // Only major revisions 0 and 1 are accepted; the minor revision in the low 16 bits is not
    // checked.
    if ((*revision >> 16) > 1) return std::nullopt;

    Catalogue catalogue;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto original = reader->string_at(*originals + 8 * i);
        auto translation = reader->string_at(*translations + 8 * i);
        // A single entry outside the data rejects the whole catalogue.
        if (!original || !translation) return std::nullopt;
        auto key = _first_form(*original);
        auto value = _first_form(*translation);
        if (key.empty() || value.empty()) continue;  // the header entry, untranslated entries
        catalogue.entries_.emplace(std::string(key), std::string(value));
    }
    return catalogue;
}

std::optional<Catalogue> Catalogue::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str());
}

std::optional<std::string> Catalogue::lookup(std::string_view message) const {
    // The transparent std::less<> comparator lets a string_view be looked up without building a
    // std::string.
    auto it = entries_.find(message);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tessark::i18n
