// Adobe Reader's protected-mode test and its start through the shell.
#include "win32/editors/adobereader.h"

#include <fstream>
#include <iterator>

#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/acrobat.h"

namespace tessark::win32::editors::adobereader {

namespace fs = std::filesystem;

namespace {

// A stored number, or the fallback when the value is absent or holds a type other than
// std::uint32_t, such as a text.
std::uint32_t number_or(const std::optional<SettingValue>& value, std::uint32_t fallback) {
    if (!value) return fallback;
    if (const auto* number = std::get_if<std::uint32_t>(&*value)) return *number;
    return fallback;
}

}  // namespace

// Path iteration yields the root name and the root directory as elements of their own (C:, \,
// Program Files, ...). A path with fewer than three elements therefore gives an empty text, and a
// folder name without a space is returned whole.
std::string reader_version(const fs::path& executable) {
    std::vector<std::string> parts;
    for (const auto& part : executable) parts.push_back(unicode::path_to_utf8(part));
    if (parts.size() < 3) return "";
    const std::string& folder = parts[parts.size() - 3];
    std::size_t space = folder.find_last_of(' ');
    return space == std::string::npos ? folder : folder.substr(space + 1);
}

// A missing bProtectedMode counts as protected mode on (fallback 1). A missing allow-list policy
// value counts as off (fallback 0) and ends in the alert.
LaunchResult EditorProcess::pre_open_document() {
    std::string version = reader_version(executable.value_or(fs::path()));
    auto privileged = UserSettings("Software\\Adobe\\Acrobat Reader\\" + version + "\\Privileged", true);
    if (number_or(privileged->get("bProtectedMode"), 1) == 0) return LaunchResult::ok();

    auto lockdown = SystemSettings("Software\\Policies\\Adobe\\Acrobat Reader\\" + version + "\\FeatureLockDown");
    if (number_or(lockdown->get("bUseWhitelistConfigFile"), 0) != 1) return not_supported();

    fs::path list = executable->parent_path() / WHITELIST_FILE;
    std::ifstream in(list, std::ios::binary);
    if (!in) return not_supported();
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The entry is looked for anywhere in the bytes read, so it also passes when it is part of a
    // longer line.
    if (content.find(WL_ENTRY) != std::string::npos) return LaunchResult::ok();
    return not_supported();
}

LaunchResult EditorProcess::not_supported() {
    os_adapter.alert(_("Adobe Reader in protected mode"),
                     _("Adobe Reader is running in protected mode but Tessark is not whitelisted. Reinstall Tessark "
                       "or disable protected mode in Adobe Reader."));
    return LaunchResult::error();
}

void EditorProcess::open_document() {
    HANDLE handle = nullptr;
    // A new process handle replaces and closes the one kept from an earlier open; a start without
    // a process id is logged as pid 0.
    pid = pid::shell_open_document(filename, &handle);
    if (handle != nullptr) {
        if (started_handle_ != nullptr) CloseHandle(started_handle_);
        started_handle_ = handle;
    }
    logger().info("adobereader.EditorProcess#open_document() -> [ok, pid=%d]", pid.value_or(0));
}

}  // namespace tessark::win32::editors::adobereader
