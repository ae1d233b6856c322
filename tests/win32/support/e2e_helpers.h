#pragma once
// Helpers of the end-to-end tests that drive the real Tessark.exe: its main window, a clean
// data folder for each case, files below a folder, the file associations a case registers in
// the machine's classes (the only ones Wine's shell reads), and a tag that makes names unique.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessark::test::e2e {

// The running Tessark's main window, or null.
HWND find_tessark();

// The first file named `name` at any depth below `folder`.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& folder, const std::string& name);

// Empties the program's data folder of earlier runs: documents in work, read-only copies, logs.
void clean_data_folder();

// A number that differs from run to run, for names on the shared development server.
std::string random_tag();

// Sets the user's "DebugLog" to "1" (on) or removes it (off), so that the next Tessark.exe
// writes its request dumps to debug.log for the credential scan.
void set_debug_log(bool on);

// The credential scan over the program's debug.log once Tessark.exe has ended: no secret of
// `secrets` (the tokens the case issued) nor anything secret-shaped in the clear.
void expect_clean_debug_log(const std::vector<std::string>& secrets);

// Writes the default value of HKEY_LOCAL_MACHINE\<key_path> (created when missing).
void set_machine_class_value(const std::wstring& key_path, const std::wstring& value);

}  // namespace tessark::test::e2e
