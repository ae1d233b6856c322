// Preview, TextEdit and the iWork applications (see apple.h).
#include "darwin/editors/apple.h"

#include "darwin/applescript.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin::editors::apple {

std::string open_script(const std::filesystem::path& doc_path) {
    // "open" answers missing value when no document object resulted; then the script answers
    // "false" and the application is not activated.
    return "set theDocument to open " + applescript_posix_file(unicode::path_to_utf8(doc_path)) +
           "\nif theDocument is missing value then return \"false\"\nactivate\nreturn \"true\"";
}

bool EditorProcess::open_document() { return _tell_true(open_script(doc_path)); }

// Each listed document's `path` property is compared as text with the document's POSIX path; the
// first match answers "true".
bool EditorProcess::is_open() {
    // A process that is no longer alive answers false without a script being sent.
    if (!is_alive()) return false;
    return _tell_true("repeat with theDocument in documents\n"
                      "if (path of theDocument) is " +
                      applescript_string(unicode::path_to_utf8(doc_path)) +
                      " then return \"true\"\n"
                      "end repeat\nreturn \"false\"");
}

}  // namespace tessark::darwin::editors::apple

namespace tessark::darwin::editors::iwork {

// Opening is inherited from apple::EditorProcess; only this check differs, matching through the
// document's `file` property converted to a POSIX path instead of its `path` property.
bool EditorProcess::is_open() {
    if (!is_alive()) return false;
    // The document still has a file, and it is the document's.
    return _tell_true("repeat with theDocument in documents\n"
                      "set theFile to file of theDocument\n"
                      "if theFile is not missing value and (POSIX path of theFile) is " +
                      applescript_string(unicode::path_to_utf8(doc_path)) +
                      " then return \"true\"\n"
                      "end repeat\nreturn \"false\"");
}

}  // namespace tessark::darwin::editors::iwork
