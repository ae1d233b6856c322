// The scripting monitors' common launch (see scripting.h).
#include "darwin/editors/scripting.h"

#include "darwin/applescript.h"
#include "tessark/base/log.h"

namespace tessark::darwin::editors {

LaunchResult SBEditorProcess::launch() {
    // The application's scripting object: there is none when its bundle cannot be read.
    if (!env.desktop.bundle_info(app_path)) return LaunchResult::error("missing_editor");
    if (!before_open_document() || !open_document()) {
        logger().info("SBEditorProcess#launch() -> [before_open_document=False]");
        if (custom_error.is_object()) return LaunchResult::error("custom_error", custom_error);
        return LaunchResult::error();
    }
    // Launch succeeds as soon as the script opened the document; unlike the base launch, it does
    // not wait here for the process to hold the file.
    pid = get_pid();
    return LaunchResult::ok();
}

// Any running application with the bundle identifier counts, whatever its pid.
bool SBEditorProcess::is_alive() {
    for (const auto& app : env.desktop.running_applications()) {
        if (app.bundle_id == bundle_id) return true;
    }
    return false;
}

ScriptAnswer SBEditorProcess::_tell(const std::string& body) {
    // The bundle identifier enters the script only through applescript_application.
    const std::string source = "tell " + applescript_application(bundle_id) + "\n" + body + "\nend tell";
    ScriptAnswer answer = env.desktop.run_applescript(source);
    if (!answer.ok) logger().debug("SBEditorProcess -> [script error=%s]", answer.error);
    return answer;
}

bool SBEditorProcess::_tell_true(const std::string& body) {
    const ScriptAnswer answer = _tell(body);
    // A script error counts as false.
    return answer.ok && applescript_true(answer.text);
}

void SBEditorProcess::_activate() { _tell("activate"); }

}  // namespace tessark::darwin::editors
