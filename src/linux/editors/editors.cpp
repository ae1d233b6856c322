// The Linux editors table and the choice of a monitor (see editors.h).
#include "linux/editors/editors.h"

#include "linux/editors/soffice.h"
#include "tessark/base/log.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/document.h"

namespace tessark::linux::editors {

namespace {

template <typename Monitor> MonitorFactory _make() {
    return [](Environment env, const DesktopApplication& app,
              const std::filesystem::path& doc_path) -> std::unique_ptr<PIDEditorProcess> {
        return std::make_unique<Monitor>(env, app, doc_path);
    };
}

std::string _extension(const std::string& path) {
    const auto dot = path.rfind('.');
    return "." + (dot == std::string::npos ? path : path.substr(dot + 1));
}

}  // namespace

const std::map<std::string, MonitorFactory>& EDITORS() {
    static const std::map<std::string, MonitorFactory> table = {
        {"soffice", _make<soffice::EditorProcess>()},
        {"soffice.bin", _make<soffice::EditorProcess>()},
        {"libreoffice", _make<soffice::EditorProcess>()},
        {"oosplash", _make<soffice::EditorProcess>()},
        {"PIDEditorProcess", _make<PIDEditorProcess>()},
        {"SingleDocumentEditorProcess", _make<SingleDocumentEditorProcess>()},
    };
    return table;
}

LaunchResult launch_editor(Document& doc, Environment env, const EditorSettingsFor& editor_settings) {
    const std::filesystem::path doc_path = doc.filename;
    const std::string extension = _extension(unicode::path_to_utf8(doc_path));

    std::string editor, executable;
    if (editor_settings) {
        if (auto settings = editor_settings(extension)) {
            editor = settings->get_text("Editor");
            executable = settings->get_text("Executable");
        }
    }
    const auto& table = EDITORS();
    DesktopApplication app;
    std::string key;
    if (!editor.empty() && !executable.empty()) {
        key = editor;
        if (!table.count(key)) {
            logger().info("OSAdapter#launch_editor() -> [unsupported_editor, key=%s]", key);
            return LaunchResult::error("unsupported_editor", Json{{"editor_name", editor}});
        }
        app.executable = unicode::path_from_utf8(executable);
        app.name = unicode::path_to_utf8(app.executable.filename());
    } else if (auto found = env.desktop.default_application(doc_path)) {
        app = *found;
        key = unicode::path_to_utf8(app.executable.filename());
        if (!table.count(key)) key = GENERAL_MONITOR;
    } else {
        logger().info("OSAdapter#launch_editor() -> [missing_editor, extension=%s]", extension);
        return LaunchResult::error("missing_editor", Json{{"extension", extension}});
    }
    logger().info("OSAdapter#launch_editor() -> [editor=%s, app=%s]", key, app.id);
    doc.editor_process = table.at(key)(env, app, doc_path);
    return doc.editor_process->launch();
}

}  // namespace tessark::linux::editors
