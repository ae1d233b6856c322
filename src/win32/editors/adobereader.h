#pragma once
// Adobe Reader (AcroRd32.exe): watched through its process. In protected mode Reader opens only
// documents in folders its administrator allowed; before starting it the monitor checks that
// the allow-list admits the document store (the line WL_ENTRY in the list beside Reader's
// executable, enabled by Reader's machine policy), and otherwise tells the user and starts
// nothing.
#include <string>

#include "win32/editors/pid.h"

namespace tessark::win32::editors::adobereader {

// The allow-list line that admits the document store under the roaming application data.
inline constexpr const char* WL_ENTRY = "FILES_ALLOW_ANY=%APPDATA%\\Tessark\\Documents\\*";
inline constexpr const char* WHITELIST_FILE = "ProtectedModeWhitelistConfig.txt";

// Reader's version as its installation folder names it: the last word of the executable's
// third-last path component (...\Acrobat Reader DC\Reader\AcroRd32.exe gives "DC").
std::string reader_version(const std::filesystem::path& executable);

class EditorProcess : public pid::PIDEditorProcess {
public:
    using pid::PIDEditorProcess::PIDEditorProcess;
    std::string class_name() const override { return "adobereader.EditorProcess"; }

    LaunchResult pre_open_document() override;
    // Opens the document itself through the shell (its associated program).
    void open_document() override;
    // The protected-mode alert, then a general failure.
    LaunchResult not_supported();
};

}  // namespace tessark::win32::editors::adobereader
