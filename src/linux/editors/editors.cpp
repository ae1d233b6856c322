// The Linux editors table and the choice of a monitor (see editors.h).
#include "linux/editors/editors.h"

#include "linux/editors/soffice.h"
#include "tessark/base/log.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/document.h"

namespace tessark::linux::editors {

namespace {

// Wraps one monitor class's constructor as a factory, so the table can hold a single callable per
// key; whatever the class, the monitor comes back as a PIDEditorProcess pointer, which is what
// launch_editor and adopt_editor store in the document.
template <typename Monitor> MonitorFactory _make() {
    return [](Environment env, const DesktopApplication& app,
              const std::filesystem::path& doc_path) -> std::unique_ptr<PIDEditorProcess> {
        return std::make_unique<Monitor>(env, app, doc_path);
    };
}

// Takes the text after the last dot and puts a dot in front of it, so "report.odt" gives ".odt";
// this is the key that editor_settings is asked with.
std::string _extension(const std::string& path) {
    const auto dot = path.rfind('.');
    return "." + (dot == std::string::npos ? path : path.substr(dot + 1));
}

}  // namespace

// The table is built once, on the first call, and later calls share it. LibreOffice is reached
// under four program names. The two class names are keys as well, so a configured "Editor" can
// name them, and GENERAL_MONITOR falls back to one of them.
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
    // A configured editor is used only when its entry sets both "Editor" and "Executable"; with
    // either one empty, the desktop's default application decides.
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
        // An unknown configured editor is refused. An unknown program chosen by the desktop is not
        // refused: it falls back to the general monitor below.
        if (!table.count(key)) {
            logger().info("OSAdapter#launch_editor() -> [unsupported_editor, key=%s]", key);
            return LaunchResult::error("unsupported_editor", Json{{"editor_name", editor}});
        }
        app.executable = unicode::path_from_utf8(executable);
        // A configured program has no desktop entry, so app.id stays empty and the name comes from
        // the file name.
        app.name = unicode::path_to_utf8(app.executable.filename());
    } else if (auto found = env.desktop.default_application(doc_path)) {
        app = *found;
        // The key is the file name of the resolved executable:
        // "/usr/lib/libreoffice/program/soffice" gives "soffice".
        key = unicode::path_to_utf8(app.executable.filename());
        if (!table.count(key)) key = GENERAL_MONITOR;
    } else {
        logger().info("OSAdapter#launch_editor() -> [missing_editor, extension=%s]", extension);
        return LaunchResult::error("missing_editor", Json{{"extension", extension}});
    }
    logger().info("OSAdapter#launch_editor() -> [editor=%s, app=%s]", key, app.id);
    // table.at cannot miss here, because the key was either checked or set to GENERAL_MONITOR. The
    // monitor is stored before launch(), so the document keeps it even when the launch answers an
    // error.
    doc.editor_process = table.at(key)(env, app, doc_path);
    doc.editor_process->editor_name = key;
    return doc.editor_process->launch();
}

// Missing fields, and fields that are not strings, read as empty strings. A record with no known
// "name" or no "executable" is not adopted.
bool adopt_editor(Document& doc, Environment env) {
    const Json record = doc.entry(EDITOR_RECORD_KEY);
    if (!record.is_object()) return false;
    auto text = [&record](const char* key) {
        auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string key = text("name");
    const auto& table = EDITORS();
    auto it = table.find(key);
    if (it == table.end() || text("executable").empty()) {
        logger().info("OSAdapter#adopt_editor() -> [False, editor=%s not adoptable]", key);
        return false;
    }
    DesktopApplication app;
    app.id = text("application");
    app.name = text("application_name");
    app.executable = unicode::path_from_utf8(text("executable"));
    // The monitor is stored only after adopt() succeeds, so a failed adoption leaves
    // doc.editor_process as it was.
    auto monitor = it->second(env, app, doc.filename);
    monitor->editor_name = key;
    if (!monitor->adopt(record)) return false;
    doc.editor_process = std::move(monitor);
    return true;
}

}  // namespace tessark::linux::editors
