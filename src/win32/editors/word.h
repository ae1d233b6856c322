#pragma once
// Word: its owner file keeps at most the last six characters of a long stem ("Quarterly.docx"
// gives "~$arterly.docx"), and its main window is of class "OpusApp". The per-extension setting
// can name "WINWORD.EXE-ROT" to watch Word's documents through the running object table.
#include <filesystem>

#include "win32/editors/owner.h"
#include "win32/editors/rot.h"

namespace tessark::win32::editors::word {

// "~$" + name for stems under 7 characters; a stem of 7 loses its first character, a longer
// one its first two. Characters are counted, not UTF-16 units.
std::filesystem::path owner_file_name(const std::filesystem::path& document);

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                           MonitorServices services = {})
        : owner::OwnerFileEditorProcess(doc, os_adapter, std::move(executable), services, word::owner_file_name) {}
    std::optional<std::wstring> window_classname() const override { return L"OpusApp"; }
    std::string class_name() const override { return "word.OwnerFileEditorProcess"; }
};

class EditorProcess : public rot::ROTEditorProcess {
public:
    using rot::ROTEditorProcess::ROTEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"OpusApp"; }
    std::string class_name() const override { return "word.EditorProcess"; }
};

}  // namespace tessark::win32::editors::word
