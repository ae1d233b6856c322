#pragma once
// The editors table of macOS and the choice of a monitor for a document: the key is the
// bundle identifier of the document's application (or the "Editor" of a complete "Editors"
// entry for the extension), with "-SB" added for Excel's ".xls" and PowerPoint's ".ppt", whose
// monitors drive the application through its scripting interface.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "darwin/editors/pid.h"
#include "tessark/base/editor.h"

namespace tessark {
class Document;
class UserSystemSettings;
}  // namespace tessark

namespace tessark::darwin::editors {

using MonitorFactory = std::function<std::unique_ptr<PIDEditorProcess>(
    Environment env, const std::string& bundle_id, const std::filesystem::path& app_path,
    const std::filesystem::path& doc_path)>;

// Key -> monitor class.
const std::map<std::string, MonitorFactory>& EDITORS();

// The settings of one extension's "Editors" entry.
using EditorSettingsFor = std::function<std::unique_ptr<UserSystemSettings>(const std::string& extension)>;

// Chooses the monitor for the document, stores it as the document's editor_process and
// answers its launch(); or answers ("error", "missing_editor") without a default application
// and ("error", "unsupported_editor", {"editor_name": the application's name}) for a key the
// table does not know.
LaunchResult launch_editor(Document& doc, Environment env, const EditorSettingsFor& editor_settings);

// After a restart: the monitor of the editor the document's record names (its table key,
// bundle identifier and bundle folder), attached to the recorded process when that still holds
// the document (PIDEditorProcess::adopt); stored in the document and true, or false with the
// document left as it was.
bool adopt_editor(Document& doc, Environment env);

}  // namespace tessark::darwin::editors
