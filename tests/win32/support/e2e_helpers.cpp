// Helpers of the end-to-end tests (see e2e_helpers.h).
#include "win32/support/e2e_helpers.h"

#include <chrono>

#include "tessark/base/app_data.h"
#include "tessark/base/util/unicode.h"

namespace tessark::test::e2e {

namespace fs = std::filesystem;

HWND find_tessark() { return FindWindowW(L"Tessark", L"Tessark"); }

std::optional<fs::path> find_file(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.path().filename() == unicode::path_from_utf8(name)) return entry.path();
    return std::nullopt;
}

void clean_data_folder() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app_data_dir(), ec)) {
        std::error_code remove_error;
        fs::remove_all(entry.path(), remove_error);
    }
}

std::string random_tag() {
    return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

void set_machine_class_value(const std::wstring& key_path, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

}  // namespace tessark::test::e2e
