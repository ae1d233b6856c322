#pragma once
// Starting and watching the desktop application of a document (the editors table and its
// monitor families live in this folder).
#include <filesystem>
#include <optional>
#include <string>

#include "tessark/editor.h"
#include "tessark/os_adapter.h"

namespace tessark {
class Document;
}

namespace tessark::win32::editors {

// Starts the document's application and sets the document's editor monitor.
LaunchResult launch_editor(Document& doc, ::tessark::OSAdapter& os_adapter);
// Full path of the program registered for the extension (with its dot), or absent.
std::optional<std::filesystem::path> get_associated_application(const std::string& extension);

}  // namespace tessark::win32::editors
