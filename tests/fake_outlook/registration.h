#pragma once
// The stand-in Outlook's registration for the tests that use it: "Outlook.Application" and its
// class under the machine's classes (Wine reads COM class registrations only from there), with
// the stand-in's configuration file on its LocalServer32 command line; and the wait for the
// stand-in's process to end (its id is in "<config>.pid").
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fake_outlook/fake_outlook.h"

namespace tessark::test::fake_outlook {

inline const std::wstring PROGID_KEY = L"Software\\Classes\\Outlook.Application";
inline const std::wstring CLSID_KEY = std::wstring(L"Software\\Classes\\CLSID\\") + CLSID_TEXT;

inline bool set_machine_default_value(const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool written = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return written;
}

// The default value of a machine key ("" when it has none); absent when the key does not exist.
inline std::optional<std::wstring> machine_default_value(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    wchar_t value[256] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                          ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(handle);
    return read ? std::wstring(value) : std::wstring();
}

// True when "Outlook.Application" is free for the stand-in (or holds it already, left behind
// by an earlier run); a real Outlook's registration is never replaced.
inline bool may_register() {
    return !machine_default_value(PROGID_KEY) || machine_default_value(PROGID_KEY + L"\\CLSID") == std::wstring(CLSID_TEXT);
}

inline std::filesystem::path program_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Registers bin/fake_outlook.exe (beside the test program) with its configuration file.
inline bool register_stand_in(const std::filesystem::path& config) {
    const std::wstring command =
        L"\"" + (program_folder() / "fake_outlook.exe").wstring() + L"\" \"" + config.wstring() + L"\"";
    return set_machine_default_value(PROGID_KEY, L"Fake Outlook") &&
           set_machine_default_value(PROGID_KEY + L"\\CLSID", CLSID_TEXT) &&
           set_machine_default_value(CLSID_KEY, L"Fake Outlook") &&
           set_machine_default_value(CLSID_KEY + L"\\ProgID", PROGID) &&
           set_machine_default_value(CLSID_KEY + L"\\LocalServer32", command);
}

inline void unregister_stand_in() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, PROGID_KEY.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, CLSID_KEY.c_str());
}

// Waits (up to `timeout_ms`) for the stand-in started with this configuration to end; true when
// it ended or never ran.
inline bool wait_for_stand_in_to_end(const std::filesystem::path& config, DWORD timeout_ms = 15000) {
    const std::filesystem::path pid_file(config.wstring() + L".pid");
    std::ostringstream text;
    text << std::ifstream(pid_file, std::ios::binary).rdbuf();
    std::error_code ignored;
    std::filesystem::remove(pid_file, ignored);
    if (text.str().empty()) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(text.str())));
    if (process == nullptr) return true;
    const DWORD waited = WaitForSingleObject(process, timeout_ms);
    CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

}  // namespace tessark::test::fake_outlook
