// Helpers of the end-to-end tests (see e2e_helpers.h).
#include "win32/support/e2e_helpers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/credential_scan.h"
#include "tessark/base/app_data.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"

namespace tessark::test::e2e {

namespace fs = std::filesystem;

// Wraps Win32 and std::filesystem for the end-to-end cases: it finds the program's window and a
// file below a folder, empties the data folder between cases, makes a tag that changes from run to
// run, and writes the DebugLog user setting and machine-wide default values in the registry. None
// of these report file or registry errors to the caller. Iteration and removal use the error_code
// overloads, and only key creation has its return code checked.
HWND find_tessark() { return FindWindowW(L"Tessark", L"Tessark"); }

std::optional<fs::path> find_file(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // A missing folder answers nullopt, and the error_code overload keeps the existence check from
    // throwing.
    if (!fs::exists(folder, ec)) return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.path().filename() == unicode::path_from_utf8(name)) return entry.path();
    return std::nullopt;
}

void clean_data_folder() {
    std::error_code ec;
    // Removes each entry but keeps the folder itself; a failure on one entry is ignored and the
    // loop goes on.
    for (const auto& entry : fs::directory_iterator(app_data_dir(), ec)) {
        std::error_code remove_error;
        fs::remove_all(entry.path(), remove_error);
    }
}

std::string random_tag() {
    // Taking the ticks modulo 100000000 leaves at most eight digits.
    return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

void set_debug_log(bool on) {
    const std::wstring key = unicode::widen(SETTINGS_KEY_PATH);
    if (!on) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"DebugLog");
        return;
    }
    const std::wstring value = L"1";
    // The byte count includes the terminating null: "1" is two wchar_t, which is four bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"DebugLog", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void expect_clean_debug_log(const std::vector<std::string>& secrets) {
    const fs::path folder = app_data_dir();
    EXPECT_TRUE(fs::exists(folder / "debug.log")) << "no debug.log in " << folder.string();
    expect_no_credentials_in_debug_log(folder, secrets);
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
