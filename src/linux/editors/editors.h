#pragma once
// The editors table of Linux and the choice of a monitor for a document. The key is the file
// name of the program that the desktop associates with the document's type (LibreOffice's
// start script, whatever name led to it), or the "Editor" of a complete "Editors" entry for the
// extension. A program the table does not name is watched by the general process monitor
// (open files, else the started process's life).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "linux/editors/pid.h"
#include "tessark/base/editor.h"

namespace tessark {
class Document;
class UserSystemSettings;
}  // namespace tessark

namespace tessark::linux::editors {

using MonitorFactory = std::function<std::unique_ptr<PIDEditorProcess>(
    Environment env, const DesktopApplication& app, const std::filesystem::path& doc_path)>;

// Key -> monitor class.
const std::map<std::string, MonitorFactory>& EDITORS();
// The key of programs the table does not name.
inline constexpr const char* GENERAL_MONITOR = "PIDEditorProcess";

// The settings of one extension's "Editors" entry.
using EditorSettingsFor = std::function<std::unique_ptr<UserSystemSettings>(const std::string& extension)>;

// Chooses the monitor for the document, stores it as the document's editor_process and
// answers its launch(); or answers ("error", "missing_editor", {"extension"}) when the desktop
// has no application for the type, and ("error", "unsupported_editor", {"editor_name"}) for a
// configured "Editor" that the table does not know.
LaunchResult launch_editor(Document& doc, Environment env, const EditorSettingsFor& editor_settings);

// After a restart: the monitor of the editor the document's record names, attached to the
// recorded process when that still holds the document (PIDEditorProcess::adopt); stored in the
// document and true, or false with the document left as it was.
bool adopt_editor(Document& doc, Environment env);

}  // namespace tessark::linux::editors
