// The "metadata.json" file of a working folder: the exact text form, the protected credential
// entries and the replace-in-one-step write.
#include <system_error>

#include "tessark/docs/metadata_file.h"
#include "tessark/base/util/durable_write.h"
#include "tessark/base/util/protect.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/json_reader.h"

namespace tessark::metadata_file {

namespace {
// Marks a protected value, so that plain values written by older versions still load.
constexpr std::string_view PROTECTED_PREFIX = "tkprotected:";
}  // namespace

// Only string values under these keys are protected or unprotected; other value types pass through
// as they are.
const std::vector<std::string> CREDENTIAL_KEYS = {"jwt", "auth", "cookie"};

// This works on a copy, so the caller's metadata keeps plain values. Anything that is not a map is
// returned unchanged.
Metadata protect(const Metadata& metadata) {
    Metadata out = metadata;
    if (!out.is_object()) return out;
    for (const auto& key : CREDENTIAL_KEYS) {
        auto it = out.find(key);
        if (it == out.end() || !it->is_string()) continue;
        *it = std::string(PROTECTED_PREFIX) + protect::protect_text(it->get<std::string>());
    }
    return out;
}

// Values without the prefix stay as they are. A prefixed value that fails to unprotect becomes
// JSON null instead of an error.
Metadata unprotect(const Metadata& metadata) {
    Metadata out = metadata;
    if (!out.is_object()) return out;
    for (const auto& key : CREDENTIAL_KEYS) {
        auto it = out.find(key);
        if (it == out.end() || !it->is_string()) continue;
        const std::string& value = it->get_ref<const std::string&>();
        if (value.rfind(PROTECTED_PREFIX, 0) != 0) continue;  // a plain value
        auto plain = protect::unprotect_text(std::string_view(value).substr(PROTECTED_PREFIX.size()));
        *it = plain ? Json(*plain) : Json();
    }
    return out;
}

std::string text(const Metadata& metadata) { return dump_metadata_text(protect(metadata)); }

// The text is built once, so each retry writes the same content.
void write(const std::filesystem::path& path, const Metadata& metadata, Sleeper& sleeper) {
    const std::string content = text(metadata);
    retrying_call("retrying_open", path, [&] { replace_file_durably(path, content); }, sleeper);
}

std::optional<Metadata> read(const std::filesystem::path& path, Sleeper& sleeper) {
    return parse(retrying_open(path, "rb", sleeper).read_all());
}

// Invalid JSON (discarded) or a bare null reads as no metadata. Otherwise the credential entries
// come back plain.
std::optional<Metadata> parse(std::string_view content) {
    Metadata parsed = parse_json(content);
    if (parsed.is_discarded() || parsed.is_null()) return std::nullopt;
    return unprotect(parsed);
}

}  // namespace tessark::metadata_file
