#pragma once
// Starting things on the desktop: the browser, the viewer and the editor of a document, the
// handler of a file or URL, the mail composition, the file manager.
#include <filesystem>
#include <optional>
#include <string>

#include "tessark/base/editor.h"

namespace tessark {

class Document;

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Opens a web URL (http or https) in the browser; any other URL is logged and ignored.
    virtual void launch_browser(const std::string& url) = 0;
    // True when opening the file would run code (dangerous_types.h plus the desktop's own
    // check): such a file is never given to launch_viewer or launch_editor.
    virtual bool is_dangerous_type(const std::filesystem::path& file) = 0;
    virtual void launch_viewer(Document& doc) = 0;
    // Picks the editor monitor, stores it in the document and runs its launch.
    virtual LaunchResult launch_editor(Document& doc) = 0;
    // After a restart: makes the monitor of the editor that the document's record names
    // (EDITOR_RECORD_KEY) and attaches it, without starting anything, to that editor when it
    // still holds the document; stores it in the document and answers true. False, with the
    // document left without a monitor, when there is no proof. A desktop whose monitors cannot
    // be attached answers false.
    virtual bool adopt_editor(Document& doc) {
        (void)doc;
        return false;
    }
    // Full path of the program associated with the extension (with its dot), or absent.
    virtual std::optional<std::filesystem::path> get_associated_application(const std::string& extension) = 0;
    // Opens a file or URL with its registered handler and returns at once (template tools).
    virtual void shell_start(const std::string& file_or_url) = 0;
    virtual void attach_to_email(Document& doc) = 0;
    virtual void reveal(const std::filesystem::path& path) = 0;
    virtual void reveal_app_data_folder() = 0;
    virtual std::filesystem::path save_locally(const std::filesystem::path& path, bool reveal = false) = 0;
};

}  // namespace tessark
