// The stand-in monitor of the editors not yet supported by this build.
#include "win32/editors/unavailable.h"

#include "tessark/document.h"
#include "tessark/i18n.h"
#include "tessark/log.h"
#include "tessark/util/unicode.h"

namespace tessark::win32::editors {

// Holds only the document's path and the class name it reports, with no OS adapter or executable,
// so this monitor has nothing it could start.
UnavailableEditorProcess::UnavailableEditorProcess(Document& doc, std::string monitor_class)
    : monitor_class_(std::move(monitor_class)) {
    filename = doc.filename;
}

// Starts nothing. It logs a warning and answers an error of kind "custom_error" whose JSON carries
// a translated title and a message that has the file name filled in.
LaunchResult UnavailableEditorProcess::launch() {
    logger().warning("%s#launch() -> [error, not available in this build]", monitor_class_);
    // Only the last path component goes into the message; for example a full path ending in
    // "Plan.vsd" gives "Plan.vsd".
    std::string name = unicode::path_to_utf8(filename.filename());
    return LaunchResult::error(
        "custom_error",
        Json{{"title", _("Editor not supported")},
             {"message", fill(_("The application for {filename} cannot be watched by this version of "
                                      "Tessark yet. Please open the document from the web interface in "
                                      "another way."),
                                    {{"filename", name}})}});
}

}  // namespace tessark::win32::editors
