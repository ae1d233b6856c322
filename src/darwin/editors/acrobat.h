#pragma once
// Acrobat Pro (unit acrobat): the application opens the document visibly; the document counts
// as open while one of its documents has a file alias at the document's path.
#include "darwin/editors/scripting.h"

namespace tessark::darwin::editors::acrobat {

class EditorProcess : public SBEditorProcess {
public:
    using SBEditorProcess::SBEditorProcess;
    bool open_document() override;
    bool is_open() override;
    std::string class_name() const override { return "acrobat.EditorProcess"; }

private:
    // Script lines that answer "true" when a document's file alias has the document's path.
    std::string _find_document_lines(const std::string& when_found) const;
};

}  // namespace tessark::darwin::editors::acrobat
