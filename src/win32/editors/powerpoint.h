#pragma once
// PowerPoint: by default watched through its owner file ("~$" + file name); through the
// per-extension setting ("POWERPNT.EXE-LF") instead through its hold on the document. Its main
// window is of class "PPTFrameClass" either way. Presentations of the older format (.ppt) are
// watched through the running object table ("POWERPNT.EXE-ROT").
#include "win32/editors/lock.h"
#include "win32/editors/owner.h"
#include "win32/editors/rot.h"

namespace tessark::win32::editors::powerpoint {

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                           MonitorServices services = {})
        : owner::OwnerFileEditorProcess(doc, os_adapter, std::move(executable), services) {}
    std::optional<std::wstring> window_classname() const override { return L"PPTFrameClass"; }
    std::string class_name() const override { return "powerpoint.OwnerFileEditorProcess"; }
};

class LockedFileEditorProcess : public lock::EditorProcess {
public:
    using lock::EditorProcess::EditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"PPTFrameClass"; }
    std::string class_name() const override { return "powerpoint.LockedFileEditorProcess"; }
};

class EditorProcess : public rot::ROTEditorProcess {
public:
    using rot::ROTEditorProcess::ROTEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"PPTFrameClass"; }
    std::string class_name() const override { return "powerpoint.EditorProcess"; }
};

}  // namespace tessark::win32::editors::powerpoint
