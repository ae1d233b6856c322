// The Linux/macOS stand-in for the registry settings: a JSON file for the user and one for
// the machine, one object per key path, values typed like registry values:
//
//   {"Software\\Morvane AG\\Tessark\\Settings": {"DebugLog": "1", "Level": 2,
//                                                "<md5>": {"bytes": "<Base64>"}}}
//
// Text is a JSON string (REG_SZ), a number from 0 to 4294967295 is REG_DWORD, and an object
// with a Base64 "bytes" member is REG_BINARY. Key paths and value names match without regard
// to letter case, as in the registry. The file is read anew on every access and rewritten
// through a temporary file and a rename, so readers never see half a file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "posix/settings_posix.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/json.h"
#include "tessark/base/util/protect.h"
#include "tessark/base/util/json_reader.h"

namespace tessark {
namespace posix {

namespace {
std::optional<std::string> _env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}
}  // namespace

std::filesystem::path home_dir() {
    if (auto home = _env("HOME")) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path user_settings_path() {
    if (auto path = _env("TESSARK_USER_SETTINGS")) return *path;
    if (auto config = _env("XDG_CONFIG_HOME")) return std::filesystem::path(*config) / "tessark" / "settings.json";
    return home_dir() / ".config" / "tessark" / "settings.json";
}

std::filesystem::path system_settings_path() {
    if (auto path = _env("TESSARK_SYSTEM_SETTINGS")) return *path;
    return "/etc/tessark/settings.json";
}

std::filesystem::path protection_key_path() { return user_settings_path().parent_path() / "key"; }

}  // namespace posix

namespace {

bool _iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The member of obj whose name equals name without regard to case, or end().
Json::iterator _find(Json& obj, std::string_view name) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (_iequals(it.key(), name)) return it;
    }
    return obj.end();
}

enum class FileState { missing, unreadable, ok };

// Reads the whole settings file. A missing file gives an empty object; a file that is not a
// JSON object reads as unreadable (no keys) and is never overwritten.
FileState _load(const std::filesystem::path& path, Json& out) {
    out = Json::object();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::filesystem::exists(path) ? FileState::unreadable : FileState::missing;
    std::stringstream buffer;
    buffer << in.rdbuf();
    Json parsed = parse_json(buffer.str());
    if (parsed.is_discarded() || !parsed.is_object()) return FileState::unreadable;
    out = std::move(parsed);
    return FileState::ok;
}

void _store(const std::filesystem::path& path, const Json& content) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw std::filesystem::filesystem_error("cannot create the settings folder", path.parent_path(), ec);
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const std::string text = content.dump(2) + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    bool ok = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
}

std::optional<SettingValue> _from_json(const Json& value) {
    if (value.is_string()) return SettingValue(value.get<std::string>());
    if (value.is_number_unsigned() || value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
        return SettingValue(static_cast<std::uint32_t>(n));
    }
    if (value.is_object() && value.contains("bytes") && value["bytes"].is_string()) {
        auto raw = base64::decode(value["bytes"].get<std::string>());
        if (!raw) return std::nullopt;
        return SettingValue(std::vector<std::uint8_t>(raw->begin(), raw->end()));
    }
    return std::nullopt;
}

Json _to_json(const SettingValue& value) {
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    if (auto* number = std::get_if<std::uint32_t>(&value)) return *number;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(value);
    return Json{{"bytes", base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))}};
}

class FileSettings final : public RegistrySettings {
public:
    FileSettings(std::filesystem::path path, std::string key_path, bool writable)
        : path_(std::move(path)), key_path_(std::move(key_path)), writable_(writable) {
        Json content;
        FileState state = _load(path_, content);
        has_key_ = state == FileState::ok && _find(content, key_path_) != content.end();
        if (writable_ && !has_key_) {
            if (state == FileState::unreadable) {
                throw std::runtime_error("the settings file " + path_.string() + " is not valid JSON");
            }
            content[key_path_] = Json::object();
            _store(path_, content);
            has_key_ = true;
        }
    }

    bool has_key() const override { return has_key_; }

    std::optional<SettingValue> get(const std::string& name) const override {
        if (!has_key_) return std::nullopt;
        Json content;
        if (_load(path_, content) != FileState::ok) return std::nullopt;
        auto section = _find(content, key_path_);
        if (section == content.end() || !section->is_object()) return std::nullopt;
        auto value = _find(*section, name);
        if (value == section->end()) return std::nullopt;
        return _from_json(*value);
    }

    void set_value(const std::string& name, const SettingValue& value) override {
        _modify([&](Json& section) {
            auto existing = _find(section, name);
            if (existing != section.end()) {
                *existing = _to_json(value);
            } else {
                section[name] = _to_json(value);
            }
        });
    }

    void remove(const std::string& name) override {
        _modify([&](Json& section) {
            auto existing = _find(section, name);
            if (existing != section.end()) section.erase(existing);
        });
    }

    std::vector<std::string> value_names() const override {
        std::vector<std::string> names;
        Json content;
        if (!has_key_ || _load(path_, content) != FileState::ok) return names;
        auto section = _find(content, key_path_);
        if (section == content.end() || !section->is_object()) return names;
        for (auto it = section->begin(); it != section->end(); ++it) names.push_back(it.key());
        return names;
    }

    // Subkeys are the key paths of the file that continue this one with "\\" and one more name.
    // A parent that holds no value of its own has no entry in the file, yet its subkeys count
    // (as in the registry, where creating a key creates its parents).
    std::vector<std::string> subkey_names() const override {
        std::vector<std::string> names;
        Json content;
        if (_load(path_, content) != FileState::ok) return names;
        const std::string prefix = key_path_ + "\\";
        for (auto it = content.begin(); it != content.end(); ++it) {
            const std::string& key = it.key();
            if (key.size() <= prefix.size() || !_iequals(std::string_view(key).substr(0, prefix.size()), prefix)) continue;
            std::string name = key.substr(prefix.size());
            name = name.substr(0, name.find('\\'));
            bool known = false;
            for (const auto& seen : names) known = known || _iequals(seen, name);
            if (!known && !name.empty()) names.push_back(name);
        }
        return names;
    }

private:
    template <typename F> void _modify(F change) {
        if (!writable_ || !has_key_) throw std::runtime_error("the settings key " + key_path_ + " is not open for writing");
        Json content;
        if (_load(path_, content) == FileState::unreadable) {
            throw std::runtime_error("the settings file " + path_.string() + " is not valid JSON");
        }
        auto section = _find(content, key_path_);
        if (section == content.end() || !section->is_object()) {
            content[key_path_] = Json::object();
            section = _find(content, key_path_);
        }
        change(*section);
        _store(path_, content);
    }

    std::filesystem::path path_;
    std::string key_path_;
    bool writable_;
    bool has_key_ = false;
};

}  // namespace

std::unique_ptr<RegistrySettings> UserSettings(const std::string& key_path, bool read_only) {
    return std::make_unique<FileSettings>(posix::user_settings_path(), key_path, !read_only);
}

std::unique_ptr<RegistrySettings> SystemSettings(const std::string& key_path) {
    return std::make_unique<FileSettings>(posix::system_settings_path(), key_path, false);
}

std::unique_ptr<RegistrySettings> WritableSystemSettings(const std::string& key_path) {
    return std::make_unique<FileSettings>(posix::system_settings_path(), key_path, true);
}

void remove_settings_key(const std::string& key_path, bool machine) {
    const auto path = machine ? posix::system_settings_path() : posix::user_settings_path();
    Json content;
    if (_load(path, content) != FileState::ok) return;
    const std::string prefix = key_path + "\\";
    bool changed = false;
    for (auto it = content.begin(); it != content.end();) {
        const std::string& name = it.key();
        if (_iequals(name, key_path) || (name.size() > prefix.size() && _iequals(name.substr(0, prefix.size()), prefix))) {
            it = content.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) _store(path, content);
}

// Only Windows has the per-user shell setting for the document type.
void create_user_specific_settings() {}

}  // namespace tessark
