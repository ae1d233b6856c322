// Acrobat Pro (see acrobat.h).
#include "darwin/editors/acrobat.h"

#include "darwin/applescript.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin::editors::acrobat {

// The try block skips a document whose file alias cannot be resolved, and the loop goes on;
// `when_found` runs before the answer "true", and "false" comes only after every document was
// checked.
std::string EditorProcess::_find_document_lines(const std::string& when_found) const {
    return "repeat with theDocument in documents\n"
           "try\n"
           "if (POSIX path of (file alias of theDocument as alias)) is " +
           applescript_string(unicode::path_to_utf8(doc_path)) + " then\n" + when_found +
           "\nreturn \"true\"\n"
           "end if\n"
           "end try\n"
           "end repeat\nreturn \"false\"";
}

// The open command is followed by the same search with "activate", so Acrobat comes to the front
// only once a document with this path is listed; the answer is the search's.
bool EditorProcess::open_document() {
    return _tell_true("open " + applescript_posix_file(unicode::path_to_utf8(doc_path)) + " options \"\" without invisible\n" +
                      _find_document_lines("activate"));
}

bool EditorProcess::is_open() {
    // A process that is no longer alive answers false without a script being sent.
    if (!is_alive()) return false;
    return _tell_true(_find_document_lines(""));
}

}  // namespace tessark::darwin::editors::acrobat
