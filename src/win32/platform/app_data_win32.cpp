// The data directory on Windows: "Tessark" below the known folder named by
// "AppDataDirFolderId" (user value, then machine value; empty text counts as missing), by
// default the roaming application data. Data of earlier versions below the local application
// data is carried over once, the first time the new directory is missing.
#include <windows.h>
#include <shlobj.h>

#include <bit>
#include <filesystem>
#include <system_error>

#include "tessark/base/log.h"
#include "tessark/base/app_data.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/guid.h"
#include "tessark/base/util/unicode.h"

namespace tessark {
namespace {

namespace fs = std::filesystem;

constexpr const char* ROAMING_APP_DATA = "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}";
constexpr const char* LOCAL_APP_DATA = "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";
constexpr const wchar_t* FALLBACK_BASE = L"C:\\WINDOWS\\Temp";

std::string _text(const std::optional<SettingValue>& value) {
    if (!value) return "";
    auto* text = std::get_if<std::string>(&*value);
    return text ? *text : "";
}

std::string _folder_id() {
    // The writable user settings create the per-user key early at start.
    std::string id = _text(UserSettings(SETTINGS_KEY_PATH)->get("AppDataDirFolderId"));
    if (id.empty()) id = _text(SystemSettings(SETTINGS_KEY_PATH)->get("AppDataDirFolderId"));
    return id.empty() ? ROAMING_APP_DATA : id;
}

std::string _u8(const fs::path& path) { return unicode::narrow(path.wstring()); }

// Copies the tree with the files' modification times; true when every entry was copied.
bool _copy_tree(const fs::path& from, const fs::path& to) {
    bool complete = true;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    fs::recursive_directory_iterator it(from, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path target = to / fs::relative(it->path(), from, ec);
        if (ec) {
            complete = false;
            continue;
        }
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
        } else {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::last_write_time(target, fs::last_write_time(it->path(), ec), ec);
        }
        if (ec) {
            logger().warning("app_data_dir() -> could not copy %s: %s", _u8(it->path()), ec.message());
            complete = false;
            ec.clear();
        }
    }
    return complete;
}

void _migrate_legacy(const fs::path& data_dir) {
    auto local = get_known_folder_path(LOCAL_APP_DATA);
    if (!local) return;
    const fs::path old_dir = *local / "Tessark";
    std::error_code ec;
    if (!fs::is_directory(old_dir, ec)) return;
    logger().info("app_data_dir() -> moving %s to %s", _u8(old_dir), _u8(data_dir));
    if (_copy_tree(old_dir, data_dir)) {
        fs::remove_all(old_dir, ec);  // what cannot be deleted stays behind; the copy is complete
    } else {
        logger().warning("app_data_dir() -> incomplete copy, %s is kept", _u8(old_dir));
    }
}

}  // namespace

std::optional<fs::path> get_known_folder_path(const std::string& folder_id) {
    auto id = GUID::from_string(folder_id);
    if (!id) return std::nullopt;
    const ::GUID known = std::bit_cast<::GUID>(*id);
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(known, 0, nullptr, &path);
    std::optional<fs::path> result;
    if (SUCCEEDED(hr) && path) result = fs::path(path);
    CoTaskMemFree(path);
    return result;
}

fs::path app_data_dir() {
    const fs::path base = get_known_folder_path(_folder_id()).value_or(fs::path(FALLBACK_BASE));
    const fs::path dir = base / "Tessark";
    std::error_code ec;
    if (!fs::exists(dir, ec)) _migrate_legacy(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace tessark
