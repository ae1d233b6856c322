// The macOS editors table and the choice of a monitor (see editors.h).
#include "darwin/editors/editors.h"

#include "darwin/desktop.h"
#include "darwin/editors/acrobat.h"
#include "darwin/editors/apple.h"
#include "darwin/editors/msoffice.h"
#include "darwin/editors/owner.h"
#include "tessark/docs/document.h"
#include "tessark/base/log.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin::editors {

namespace {

// Wraps a monitor class's constructor as a MonitorFactory, so the table holds different classes
// behind one signature; the class must accept (env, bundle_id, app_path, doc_path) and derive from
// PIDEditorProcess.
template <typename Monitor> MonitorFactory _make() {
    return [](Environment env, const std::string& bundle_id, const std::filesystem::path& app_path,
              const std::filesystem::path& doc_path) -> std::unique_ptr<PIDEditorProcess> {
        return std::make_unique<Monitor>(env, bundle_id, app_path, doc_path);
    };
}

// The text after the last dot, with a leading dot: "/x/Report.xlsx" gives ".xlsx".
std::string _extension(const std::string& path) {
    const auto dot = path.rfind('.');
    return "." + (dot == std::string::npos ? path : path.substr(dot + 1));
}

}  // namespace

const std::map<std::string, MonitorFactory>& EDITORS() {
    // Built on the first call and shared afterwards. Keys that are no bundle identifier, such as
    // "PIDEditorProcess", can still be reached through the "Editor" of an "Editors" entry or the
    // name in a document's record.
    static const std::map<std::string, MonitorFactory> table = {
        {"com.apple.Preview", _make<apple::EditorProcess>()},
        {"com.apple.TextEdit", _make<apple::EditorProcess>()},
        {"com.apple.iWork.Pages", _make<iwork::EditorProcess>()},
        {"com.apple.iWork.Keynote", _make<iwork::EditorProcess>()},
        {"com.apple.iWork.Numbers", _make<iwork::EditorProcess>()},
        {"com.microsoft.Excel", _make<excel::OwnerFileEditorProcess>()},
        {"com.microsoft.Excel-SB", _make<excel::EditorProcess>()},
        {"com.microsoft.Powerpoint", _make<owner::OwnerFileEditorProcess>()},
        {"com.microsoft.Powerpoint-SB", _make<powerpoint::EditorProcess>()},
        {"com.microsoft.Word", _make<word::OwnerFileEditorProcess>()},
        {"com.microsoft.Word-SB", _make<word::EditorProcess>()},
        {"com.adobe.Acrobat.Pro", _make<acrobat::EditorProcess>()},
        {"com.adobe.Reader", _make<PIDEditorProcess>()},
        {"org.openoffice.script", _make<PIDEditorProcess>()},
        {"org.libreoffice.script", _make<PIDEditorProcess>()},
        {"PIDEditorProcess", _make<PIDEditorProcess>()},
    };
    return table;
}

LaunchResult launch_editor(Document& doc, Environment env, const EditorSettingsFor& editor_settings) {
    const std::filesystem::path doc_path = doc.filename;
    const std::string extension = _extension(unicode::path_to_utf8(doc_path));

    std::string editor, executable;
    // An empty function, or no entry for the extension, leaves both texts empty.
    if (editor_settings) {
        if (auto settings = editor_settings(extension)) {
            editor = settings->get_text("Editor");
            executable = settings->get_text("Executable");
        }
    }
    // Both texts must be set; an entry with only one of them is ignored and the default
    // application is used.
    const bool overridden = !editor.empty() && !executable.empty();

    std::filesystem::path app_path;
    if (overridden) {
        // "Executable" is taken as the application's bundle folder.
        app_path = unicode::path_from_utf8(executable);
    } else if (auto app = env.desktop.default_application(doc_path)) {
        app_path = *app;
    } else {
        logger().info("OSAdapter#launch_editor() -> [missing_editor, extension=%s]", extension);
        return LaunchResult::error("missing_editor");
    }

    // The bundle must be readable even when overridden, since its identifier goes into the monitor
    // and its name into the unsupported_editor answer.
    const auto info = env.desktop.bundle_info(app_path);
    if (!info) {
        logger().info("OSAdapter#launch_editor() -> [missing_editor, app=%s]", unicode::path_to_utf8(app_path));
        return LaunchResult::error("missing_editor");
    }
    // Excel opening "Budget.xls" gets the key "com.microsoft.Excel-SB" and so the scripting
    // monitor, while "Budget.xlsx" keeps the owner-file monitor; the comparisons are exact, so
    // ".XLS" does not switch.
    std::string key = overridden ? editor : info->bundle_id;
    if (key == "com.microsoft.Excel" && extension == ".xls") key = "com.microsoft.Excel-SB";
    if (key == "com.microsoft.Powerpoint" && extension == ".ppt") key = "com.microsoft.Powerpoint-SB";

    const auto& table = EDITORS();
    auto it = table.find(key);
    if (it == table.end()) {
        logger().info("OSAdapter#launch_editor() -> [unsupported_editor, key=%s]", key);
        return LaunchResult::error("unsupported_editor", Json{{"editor_name", info->name}});
    }
    logger().info("OSAdapter#launch_editor() -> [editor=%s]", key);
    // The monitor gets the bundle's own identifier even when the key came from the override, while
    // editor_name holds the table key; it is stored in the document before launch, so it stays
    // there whatever launch answers.
    doc.editor_process = it->second(env, info->bundle_id, app_path, doc_path);
    doc.editor_process->editor_name = key;
    return doc.editor_process->launch();
}

bool adopt_editor(Document& doc, Environment env) {
    const Json record = doc.entry(EDITOR_RECORD_KEY);
    if (!record.is_object()) return false;
    // A field that is missing or not a string reads as empty.
    auto text = [&record](const char* key) {
        auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string key = text("name"), bundle_id = text("bundle_id"), application = text("application");
    const auto& table = EDITORS();
    auto it = table.find(key);
    // An unknown key or a missing identifier or folder leaves the document untouched.
    if (it == table.end() || bundle_id.empty() || application.empty()) {
        logger().info("OSAdapter#adopt_editor() -> [False, editor=%s not adoptable]", key);
        return false;
    }
    auto monitor = it->second(env, bundle_id, unicode::path_from_utf8(application), doc.filename);
    monitor->editor_name = key;
    // Only a monitor whose adopt succeeds replaces the document's editor_process; otherwise it is
    // destroyed here.
    if (!monitor->adopt(record)) return false;
    doc.editor_process = std::move(monitor);
    return true;
}

}  // namespace tessark::darwin::editors
