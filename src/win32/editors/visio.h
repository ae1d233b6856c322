#pragma once
// Visio: owner file "~$$" + stem + ".~" + extension without its dot ("Plan.vsdx" gives
// "~$$Plan.~vsdx"), main window of class "VISIOA". Drawings of the older format (.vsd) are
// watched through the running object table ("VISIO.EXE-ROT").
#include <filesystem>

#include "win32/editors/owner.h"
#include "win32/editors/rot.h"

namespace tessark::win32::editors::visio {

inline std::filesystem::path owner_file_name(const std::filesystem::path& document) {
    std::wstring extension = document.extension().wstring();
    if (!extension.empty()) extension.erase(0, 1);
    return document.parent_path() / (L"~$$" + document.stem().wstring() + L".~" + extension);
}

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                           MonitorServices services = {})
        : owner::OwnerFileEditorProcess(doc, os_adapter, std::move(executable), services, visio::owner_file_name) {}
    std::optional<std::wstring> window_classname() const override { return L"VISIOA"; }
    std::string class_name() const override { return "visio.OwnerFileEditorProcess"; }
};

class EditorProcess : public rot::ROTEditorProcess {
public:
    using rot::ROTEditorProcess::ROTEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"VISIOA"; }
    std::string class_name() const override { return "visio.EditorProcess"; }
};

}  // namespace tessark::win32::editors::visio
