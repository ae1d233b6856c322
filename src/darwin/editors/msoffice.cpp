// Microsoft Office through its scripting interface (see msoffice.h).
#include "darwin/editors/msoffice.h"

#include "darwin/applescript.h"
#include "tessark/base/clock.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin::editors::msoffice {

namespace {

// "16.78" gives "16", "14" gives "14", and an empty version gives "0".
std::string _major(const std::string& version) {
    if (version.empty()) return "0";
    return version.substr(0, version.find('.'));
}

}  // namespace

EditorProcess::EditorProcess(Environment env_, std::string bundle_id_, std::filesystem::path app_path_,
                             std::filesystem::path doc_path_, Collection collection_)
    : SBEditorProcess(env_, std::move(bundle_id_), std::move(app_path_), std::move(doc_path_)),
      collection(collection_) {
    // Read once, before any subclass constructor body runs, so the PowerPoint constructor can
    // already test it; an unreadable bundle gives "0".
    const auto info = env.desktop.bundle_info(app_path);
    version = _major(info ? info->short_version : "");
}

// Coercing a POSIX file to text in AppleScript yields the colon-separated HFS form; a failed run
// or empty answer falls back to the POSIX path.
std::string EditorProcess::_hfs_path() {
    const std::string posix = unicode::path_to_utf8(doc_path);
    const ScriptAnswer answer = env.desktop.run_applescript("return (" + applescript_posix_file(posix) + ") as text");
    return answer.ok && !answer.text.empty() ? answer.text : posix;
}

// Matches `doc_name` against both the name and the full name of each item of the subclass's
// collection; what doc_name holds depends on the subclass.
bool EditorProcess::_find_document() {
    const std::string name = applescript_string(doc_name);
    return _tell_true(std::string("repeat with theDocument in ") + collection.plural +
                      "\n"
                      "if (name of theDocument) is " +
                      name + " or (full name of theDocument) is " + name +
                      " then return \"true\"\n"
                      "end repeat\nreturn \"false\"");
}

// All full names joined by linefeeds, used only in the log; empty when the script fails.
std::string EditorProcess::_full_names() {
    const ScriptAnswer answer = _tell(std::string("set theNames to {}\nrepeat with theDocument in ") +
                                      collection.plural +
                                      "\nset end of theNames to (full name of theDocument)\nend repeat\n"
                                      "set AppleScript's text item delimiters to linefeed\nreturn theNames as text");
    return answer.ok ? answer.text : "";
}

bool EditorProcess::open_document() {
    // When the system refuses the open request there is no polling at all.
    if (!_open_with_application()) {
        logger().info("msoffice.EditorProcess#open_document() -> [False, ret=%s]", "False");
        return false;
    }
    double wait = FIRST_WAIT;
    // The document is looked for up to OPEN_ATTEMPTS times, with OPEN_ATTEMPTS-1 sleeps of
    // FIRST_WAIT, FIRST_WAIT×WAIT_FACTOR and so on; no sleep follows the last attempt.
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
        if (_find_document()) {
            // Activation happens only once the document is listed.
            _activate();
            return true;
        }
        if (attempt < OPEN_ATTEMPTS) {
            env.sleeper.sleep(wait);
            wait *= WAIT_FACTOR;
        }
    }
    // Logs the names the application lists so a mismatch with doc_name can be seen.
    logger().info("msoffice.EditorProcess#open_document() -> [False, self.doc_name=%s, self.docs=%s]", doc_name,
                  _full_names());
    return false;
}

bool EditorProcess::is_open() {
    if (!is_alive()) {
        logger().debug("msoffice.EditorProcess#is_open() -> [is_alive=False]");
        return false;
    }
    // Second check: a document whose full name equals `fullname`.
    if (_tell_true(std::string("repeat with theDocument in ") + collection.plural +
                   "\nif (full name of theDocument) is " + applescript_string(fullname) +
                   " then return \"true\"\nend repeat\nreturn \"false\"")) {
        return true;
    }
    logger().info("msoffice.EditorProcess#is_open() -> [doc.fullName=%s, self.fullname=%s]", _full_names(), fullname);
    // Third check: when no full name matches, the document still counts as open while the process
    // holds its file open.
    if (doc_in_open_files()) return true;
    logger().info("msoffice.EditorProcess#is_open() -> [doc_in_open_files=False, pid=%s]",
                  pid ? std::to_string(*pid) : std::string("None"));
    return false;
}

}  // namespace tessark::darwin::editors::msoffice

namespace tessark::darwin::editors::excel {

bool workbook_named_open(Desktop& desktop, const std::string& bundle_id, const std::string& name) {
    bool running = false;
    // The script is sent only when a process with this bundle identifier is listed as running.
    for (const auto& app : desktop.running_applications()) running = running || app.bundle_id == bundle_id;
    if (!running) return false;
    const ScriptAnswer answer = desktop.run_applescript(
        "tell " + applescript_application(bundle_id) +
        "\nrepeat with theWorkbook in workbooks\nif (name of theWorkbook) is " + applescript_string(name) +
        " then return \"true\"\nend repeat\nreturn \"false\"\nend tell");
    // A failed script counts as no workbook of that name.
    return answer.ok && applescript_true(answer.text);
}

Json same_name_error(const std::string& name) {
    return Json{{"title", _("Editing canceled")},
                {"message", fill(_("You already have opened a workbook with the name \"{name}\". Excel does not "
                                   "support opening multiple workbooks with the same name. Close the workbook and "
                                   "try again."),
                                 {{"name", name}})}};
}

EditorProcess::EditorProcess(Environment env_, std::string bundle_id_, std::filesystem::path app_path_,
                             std::filesystem::path doc_path_)
    : msoffice::EditorProcess(env_, std::move(bundle_id_), std::move(app_path_), std::move(doc_path_),
                              {"workbooks"}) {
    // Excel matches by file name alone in open_document, while is_open compares full names with
    // the whole POSIX path.
    doc_name = unicode::path_to_utf8(doc_path.filename());
    fullname = unicode::path_to_utf8(doc_path);
}

bool EditorProcess::before_open_document() {
    const std::string name = unicode::path_to_utf8(doc_path.filename());
    // Any workbook with the same file name blocks the launch, even from another folder:
    // "/a/Report.xls" while "/b/Report.xls" is open sets custom_error and answers false.
    if (!workbook_named_open(env.desktop, bundle_id, name)) return true;
    custom_error = same_name_error(name);
    return false;
}

}  // namespace tessark::darwin::editors::excel

namespace tessark::darwin::editors::powerpoint {

EditorProcess::EditorProcess(Environment env_, std::string bundle_id_, std::filesystem::path app_path_,
                             std::filesystem::path doc_path_)
    : msoffice::EditorProcess(env_, std::move(bundle_id_), std::move(app_path_), std::move(doc_path_),
                              {"presentations"}) {
    // Version 14 names presentations by the HFS path, every other version by the POSIX path;
    // doc_name and fullname are the same text.
    doc_name = version == "14" ? _hfs_path() : unicode::path_to_utf8(doc_path);
    fullname = doc_name;
}

}  // namespace tessark::darwin::editors::powerpoint

namespace tessark::darwin::editors::word {

EditorProcess::EditorProcess(Environment env_, std::string bundle_id_, std::filesystem::path app_path_,
                             std::filesystem::path doc_path_)
    : msoffice::EditorProcess(env_, std::move(bundle_id_), std::move(app_path_), std::move(doc_path_),
                              {"documents"}) {
    // Word always uses the HFS path, or the POSIX path when the conversion fails.
    doc_name = _hfs_path();
    fullname = doc_name;
}

}  // namespace tessark::darwin::editors::word
