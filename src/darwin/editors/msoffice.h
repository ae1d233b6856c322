#pragma once
// Microsoft Office through its scripting interface (unit msoffice, with the Excel, PowerPoint
// and Word monitors of the keys ending in "-SB"): the workspace opens the document, then the
// monitor looks for it in the application's document collection; the document counts as open
// while the application lists it under its full name, or else while the application holds
// the file open.
#include <string>

#include "darwin/editors/scripting.h"

namespace tessark::darwin::editors::msoffice {

// The application's names of its documents.
struct Collection {
    const char* plural;  // "workbooks", "presentations", "documents"
};

class EditorProcess : public SBEditorProcess {
public:
    static constexpr int OPEN_ATTEMPTS = 10;
    static constexpr double FIRST_WAIT = 0.5;
    static constexpr double WAIT_FACTOR = 1.5;

    EditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                  std::filesystem::path doc_path, Collection collection);

    bool open_document() override;
    bool is_open() override;
    std::string class_name() const override { return "msoffice.EditorProcess"; }

    std::string version;   // major number of the application's short version ("0" when absent)
    std::string doc_name;  // the name under which the collection finds the document
    std::string fullname;  // the document's full name in the application

protected:
    // The HFS form of the document's path ("Macintosh HD:Users:..."), by the system's
    // conversion; the POSIX path when that fails.
    std::string _hfs_path();
    bool _find_document();
    // The full names of the open documents, one a line.
    std::string _full_names();

    Collection collection;
};

}  // namespace tessark::darwin::editors::msoffice

namespace tessark::darwin::editors::excel {

// True when Excel runs and has a workbook of that name open.
bool workbook_named_open(Desktop& desktop, const std::string& bundle_id, const std::string& name);
// The "custom_error" data of a second workbook with the same name: title and message.
Json same_name_error(const std::string& name);

class EditorProcess : public msoffice::EditorProcess {
public:
    EditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                  std::filesystem::path doc_path);
    bool before_open_document() override;
    std::string class_name() const override { return "excel.EditorProcess"; }
};

}  // namespace tessark::darwin::editors::excel

namespace tessark::darwin::editors::powerpoint {

class EditorProcess : public msoffice::EditorProcess {
public:
    EditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                  std::filesystem::path doc_path);
    std::string class_name() const override { return "powerpoint.EditorProcess"; }
};

}  // namespace tessark::darwin::editors::powerpoint

namespace tessark::darwin::editors::word {

class EditorProcess : public msoffice::EditorProcess {
public:
    EditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                  std::filesystem::path doc_path);
    std::string class_name() const override { return "word.EditorProcess"; }
};

}  // namespace tessark::darwin::editors::word
