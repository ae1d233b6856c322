#pragma once
// Preview and TextEdit (unit apple) and Pages, Keynote and Numbers (unit iwork): the
// application opens the document through its scripting interface; the document counts as open
// while the application lists a document at the document's path.
#include "darwin/editors/scripting.h"

namespace tessark::darwin::editors::apple {

class EditorProcess : public SBEditorProcess {
public:
    using SBEditorProcess::SBEditorProcess;
    bool open_document() override;
    bool is_open() override;
    std::string class_name() const override { return "apple.EditorProcess"; }
};

// The script that opens the document and answers "true" when a document object came back.
std::string open_script(const std::filesystem::path& doc_path);

}  // namespace tessark::darwin::editors::apple

namespace tessark::darwin::editors::iwork {

class EditorProcess : public apple::EditorProcess {
public:
    using apple::EditorProcess::EditorProcess;
    bool is_open() override;
    std::string class_name() const override { return "iwork.EditorProcess"; }
};

}  // namespace tessark::darwin::editors::iwork
