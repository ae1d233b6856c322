#pragma once
// PIDEditorProcess, the base of every macOS editor monitor: the application is known by its
// bundle identifier and bundle folder; the workspace opens the document with it, and the
// document counts as open while the application's process holds the file open.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/editor.h"
#include "tessark/base/util/json.h"

namespace tessark {
class Sleeper;
}

namespace tessark::darwin {
class Desktop;
}

namespace tessark::darwin::editors {

// What every monitor works with: the desktop (usable from any thread) and the sleeper of its
// waits.
struct Environment {
    Desktop& desktop;
    Sleeper& sleeper;
};

// "file://" and the path, percent-encoded except for unreserved characters and "/".
std::string file_url(const std::filesystem::path& path);

class PIDEditorProcess : public EditorProcess {
public:
    static constexpr int LAUNCH_CHECKS = 15;  // one second apart

    PIDEditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                     std::filesystem::path doc_path);

    LaunchResult launch() override;
    bool is_open() override { return doc_in_open_files(); }
    bool is_alive() override;
    std::string class_name() const override { return "PIDEditorProcess"; }

    // After a restart. The record: "name", "pid", "bundle_id" and the bundle folder
    // ("application"). Adoption finds the recorded process among the running applications with
    // the recorded bundle folder (another application that got the same process id is not
    // taken), and then needs this monitor's own is_open to answer true.
    Json editor_record() const override;
    bool adopt(const Json& record) override;

    // The process of the running application whose bundle folder is the application's.
    std::optional<long> get_pid();
    bool doc_in_open_files();

    std::string bundle_id;
    std::filesystem::path app_path;
    std::string app_url;   // file URL of app_path
    std::string doc_url;   // file URL of doc_path
    std::filesystem::path doc_path;
    std::filesystem::path doc_path_nfc;
    // A title and message for the controller's "custom_error" alert, or null.
    Json custom_error;

protected:
    // Opens the document with the application through the workspace; false when refused.
    bool _open_with_application();
    // The pid when known, else the one get_pid finds now (an application may still be
    // starting when the workspace accepted the document).
    std::optional<long> _watched_pid();

    Environment env;
};

}  // namespace tessark::darwin::editors
