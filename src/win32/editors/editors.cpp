// The editors table and the selection of a document's editor.
#include "win32/editors/editors.h"

#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/acrobat.h"
#include "win32/editors/adobereader.h"
#include "win32/editors/association.h"
#include "win32/editors/cadwork.h"
#include "win32/editors/excel.h"
#include "win32/editors/illustrator.h"
#include "win32/editors/indesign.h"
#include "win32/editors/lock.h"
#include "win32/editors/mindmanager.h"
#include "win32/editors/mspaint.h"
#include "win32/editors/msproject.h"
#include "win32/editors/nitro.h"
#include "win32/editors/notepad.h"
#include "win32/editors/onenote.h"
#include "win32/editors/pdfxedit.h"
#include "win32/editors/photoshop.h"
#include "win32/editors/pid.h"
#include "win32/editors/powerpoint.h"
#include "win32/editors/publisher.h"
#include "win32/editors/soffice.h"
#include "win32/editors/visio.h"
#include "win32/editors/word.h"

namespace tessark::win32::editors {

namespace fs = std::filesystem;

namespace {

// Wraps the constructor of one monitor class in a factory that captures nothing. Every class in
// the table must therefore take a document, an adapter, an optional executable and the services in
// this order.
template <typename Monitor>
EditorFactory make() {
    return [](Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<fs::path> executable,
              const MonitorServices& services) -> std::unique_ptr<EditorProcess> {
        return std::make_unique<Monitor>(doc, os_adapter, std::move(executable), services);
    };
}

}  // namespace

const std::map<std::string, EditorFactory>& EDITORS() {
    // Built once, on the first call, as a function-local static. Several keys share a class:
    // "PIDEditorProcess" and "Revu.exe" both make pid::PIDEditorProcess. Keys such as
    // "POWERPNT.EXE-LF" and the class-name keys are never produced by choose_editor, so they are
    // reached only through the editor setting or a stored record.
    static const std::map<std::string, EditorFactory> table{
        {"Acrobat.exe", make<acrobat::EditorProcess>()},
        {"AcroRd32.exe", make<adobereader::EditorProcess>()},
        {"EXCEL.EXE", make<excel::OwnerFileEditorProcess>()},
        {"EXCEL.EXE-ROT", make<excel::EditorProcess>()},
        {"ci_start.exe", make<cadwork::EditorProcess>()},
        {"Illustrator.exe", make<illustrator::EditorProcess>()},
        {"InDesign.exe", make<indesign::EditorProcess>()},
        {"MindManager.exe", make<mindmanager::OwnerFileEditorProcess>()},
        {"mspaint.exe", make<mspaint::EditorProcess>()},
        {"MSPUB.EXE", make<publisher::EditorProcess>()},
        {"NitroPDF.exe", make<nitro::EditorProcess>()},
        {"NOTEPAD.EXE", make<notepad::EditorProcess>()},
        {"ONENOTE.EXE", make<onenote::EditorProcess>()},
        {"Photoshop.exe", make<photoshop::EditorProcess>()},
        {"PDFXEdit.exe", make<pdfxedit::EditorProcess>()},
        {"PIDEditorProcess", make<pid::PIDEditorProcess>()},
        {"POWERPNT.EXE", make<powerpoint::OwnerFileEditorProcess>()},
        {"POWERPNT.EXE-LF", make<powerpoint::LockedFileEditorProcess>()},
        {"POWERPNT.EXE-ROT", make<powerpoint::EditorProcess>()},
        {"SingleDocumentEditorProcess", make<pid::SingleDocumentEditorProcess>()},
        {"VISIO.EXE", make<visio::OwnerFileEditorProcess>()},
        {"VISIO.EXE-ROT", make<visio::EditorProcess>()},
        {"WINPROJ.EXE", make<msproject::EditorProcess>()},
        {"WINWORD.EXE", make<word::OwnerFileEditorProcess>()},
        {"WINWORD.EXE-ROT", make<word::EditorProcess>()},
        {"Revu.exe", make<pid::PIDEditorProcess>()},
        {"soffice.exe", make<soffice::EditorProcess>()},
        {"LockedFileEditorProcess", make<lock::EditorProcess>()},
    };
    return table;
}

std::string editor_settings_key(const std::string& extension) {
    // For example, ".docx" gives SETTINGS_KEY_PATH followed by "\Editors\.docx".
    return std::string(SETTINGS_KEY_PATH) + "\\Editors\\" + extension;
}

std::variant<EditorChoice, LaunchResult> choose_editor(const Document& doc, ::tessark::OSAdapter& os_adapter) {
    std::string extension = editor_extension(doc.filename);

    // The setting wins only when both Editor and Executable are non-empty. If either is missing,
    // selection falls through to the file association, and the other value is ignored.
    auto settings = os_adapter.settings(editor_settings_key(extension));
    std::string editor = settings->get_text("Editor");
    std::string executable = settings->get_text("Executable");
    if (!editor.empty() && !executable.empty()) {
        // A configured editor that is not a table key is reported under its own name. It does not
        // fall back to the association.
        if (!EDITORS().count(editor)) return LaunchResult::error("unsupported_editor", Json{{"editor_name", editor}});
        return EditorChoice{editor, unicode::path_from_utf8(executable)};
    }

    AssociationAnswer answer = query_associated_executable(extension, ASSOC_FLAGS_REMAPRUNDLL);
    // MISSING_ASSOCIATION is tested before the sign test. Other negative results are reported as
    // "winerror" and other nonzero results as "result", all under "missing_editor".
    if (answer.result == MISSING_ASSOCIATION) return LaunchResult::error("missing_editor", Json{{"extension", extension}});
    if (answer.result < 0)
        return LaunchResult::error("missing_editor", Json{{"extension", extension}, {"winerror", answer.result}});
    if (answer.result != 0)
        return LaunchResult::error("missing_editor", Json{{"extension", extension}, {"result", answer.result}});
    // A success without a path names no application either.
    if (!answer.path) return LaunchResult::error("missing_editor", Json{{"extension", extension}});

    // Only the file name is used as the key; the directory is ignored. Keys are compared exactly,
    // so a different spelling of the same name is reported as unsupported_editor.
    std::string name = unicode::path_to_utf8(answer.path->filename());
    // These two names are answered as having no editor at all rather than an unsupported one.
    if (name == "shell32.dll" || name == "OpenWith.exe")
        return LaunchResult::error("missing_editor", Json{{"extension", extension}});
    std::string key = name;
    // The older formats are sent to the running-object-table variants. For example, "report.xls"
    // with EXCEL.EXE gives "EXCEL.EXE-ROT", while ".xlsx" keeps "EXCEL.EXE".
    if (name == "EXCEL.EXE" && extension == ".xls") key = "EXCEL.EXE-ROT";
    if (name == "POWERPNT.EXE" && extension == ".ppt") key = "POWERPNT.EXE-ROT";
    if (name == "VISIO.EXE" && extension == ".vsd") key = "VISIO.EXE-ROT";
    // The error names the executable's file name, not the variant key that was looked up.
    if (!EDITORS().count(key)) return LaunchResult::error("unsupported_editor", Json{{"editor_name", name}});
    // With no executable, the monitor locates its own.
    return EditorChoice{key, std::nullopt};
}

LaunchResult launch_editor(Document& doc, ::tessark::OSAdapter& os_adapter, const MonitorServices& services) {
    auto choice = choose_editor(doc, os_adapter);
    // An error from the selection returns before any monitor exists, so doc.editor_process is left
    // as it was.
    if (auto* result = std::get_if<LaunchResult>(&choice)) return *result;
    auto& chosen = std::get<EditorChoice>(choice);
    // at() finds the key because choose_editor returns only keys it has checked against the table.
    // The monitor is stored in the document before launch, so it stays there even when launch
    // fails.
    doc.editor_process = EDITORS().at(chosen.key)(doc, os_adapter, chosen.executable, services);
    // The key, for example "EXCEL.EXE-ROT", becomes the name a monitor's record can carry for
    // adopt_editor to look up again.
    doc.editor_process->editor_name = chosen.key;
    return doc.editor_process->launch();
}

bool adopt_editor(Document& doc, ::tessark::OSAdapter& os_adapter, const MonitorServices& services) {
    // A record that is not an object, or whose "name" is missing or not a string, gives false
    // before anything is built.
    const Json record = doc.entry(EDITOR_RECORD_KEY);
    auto name = record.is_object() ? record.find("name") : record.end();
    if (!record.is_object() || name == record.end() || !name->is_string()) return false;
    auto factory = EDITORS().find(name->get<std::string>());
    if (factory == EDITORS().end()) {
        logger().info("editors#adopt_editor() -> [False, unknown editor %s]", name->get<std::string>());
        return false;
    }
    // The executable the process runs, when recorded: the one of the editor setting may have
    // changed since, and the association may name another.
    std::optional<fs::path> executable;
    if (auto recorded = record.find("executable"); recorded != record.end() && recorded->is_string())
        executable = unicode::path_from_utf8(recorded->get<std::string>());
    // The new monitor is stored only when its adopt succeeds. Otherwise it is destroyed here, and
    // the document's current monitor is untouched.
    auto monitor = factory->second(doc, os_adapter, executable, services);
    monitor->editor_name = factory->first;
    if (!monitor->adopt(record)) return false;
    doc.editor_process = std::move(monitor);
    return true;
}

// Uses default-constructed services.
LaunchResult launch_editor(Document& doc, ::tessark::OSAdapter& os_adapter) { return launch_editor(doc, os_adapter, {}); }

std::optional<fs::path> get_associated_application(const std::string& extension) {
    AssociationAnswer answer = query_associated_executable(extension, ASSOC_FLAGS_NONE);
    // Any nonzero result, or a success without a path, gives nullopt. The suffix test then
    // excludes the two shell programs by their full path text.
    if (answer.result != 0 || !answer.path) return std::nullopt;
    std::string text = unicode::path_to_utf8(*answer.path);
    if (ends_with(text, "\\OpenWith.exe") || ends_with(text, "\\shell32.dll")) return std::nullopt;
    return answer.path;
}

}  // namespace tessark::win32::editors
