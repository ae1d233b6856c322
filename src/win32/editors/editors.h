#pragma once
// Choosing and starting the editor of a document on Windows: the editors table (EDITORS) maps
// executable names and a few variant and class names to monitor classes; launch_editor picks
// the monitor from the user's per-extension editor setting or from the shell's file
// association, stores it in the document and runs its launch. The Windows OS adapter calls the
// two functions of the first block; the overloads below take the injected pieces.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tessark/docs/document.h"
#include "tessark/base/editor.h"
#include "tessark/flow/os_adapter.h"
#include "win32/editors/process_inspector.h"

namespace tessark::win32::editors {

LaunchResult launch_editor(Document& doc, ::tessark::OSAdapter& os_adapter);
std::optional<std::filesystem::path> get_associated_application(const std::string& extension);

// The same with the process inspector and sleeper of the monitors given.
LaunchResult launch_editor(Document& doc, ::tessark::OSAdapter& os_adapter, const MonitorServices& services);

// After a restart: the monitor of the editor the document's record names, attached to that
// editor when it still holds the document (see EditorProcess::adopt); stored in the document
// and true, or false with the document left as it was.
bool adopt_editor(Document& doc, ::tessark::OSAdapter& os_adapter, const MonitorServices& services = {});

// Makes the monitor of one table row for a document; the executable is absent when the
// monitor is to find it itself.
using EditorFactory = std::function<std::unique_ptr<EditorProcess>(
    Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable,
    const MonitorServices& services)>;

// Executable file names (compared exactly, case included), variant keys ("-ROT", "-LF") and
// class names, each with the monitor class that watches its documents.
const std::map<std::string, EditorFactory>& EDITORS();

// The outcome of the selection: the table key and, from the setting, the executable; or the
// launch result that ends the launch before any monitor is made.
struct EditorChoice {
    std::string key;
    std::optional<std::filesystem::path> executable;
};
std::variant<EditorChoice, LaunchResult> choose_editor(const Document& doc, ::tessark::OSAdapter& os_adapter);

// The settings key of the editor setting of an extension (given with its dot).
std::string editor_settings_key(const std::string& extension);

}  // namespace tessark::win32::editors
