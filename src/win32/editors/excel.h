#pragma once
// Excel: owner file "~$" + file name, main window of class "XLMAIN"; it may take long to start,
// so the launch tries twenty times. Workbooks of the older format (.xls) are watched through the
// running object table instead.
#include "win32/editors/owner.h"
#include "win32/editors/rot.h"

namespace tessark::win32::editors::excel {

inline constexpr int OWNER_FILE_ATTEMPTS = 20;

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                           MonitorServices services = {})
        : owner::OwnerFileEditorProcess(doc, os_adapter, std::move(executable), services) {}
    int attempts() const override { return OWNER_FILE_ATTEMPTS; }
    std::optional<std::wstring> window_classname() const override { return L"XLMAIN"; }
    std::string class_name() const override { return "excel.OwnerFileEditorProcess"; }
};

// Workbooks of the older format (key "EXCEL.EXE-ROT"): watched through the running object table.
class EditorProcess : public rot::ROTEditorProcess {
public:
    using rot::ROTEditorProcess::ROTEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"XLMAIN"; }
    std::string class_name() const override { return "excel.EditorProcess"; }
};

}  // namespace tessark::win32::editors::excel
