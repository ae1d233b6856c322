#pragma once
// Excel: owner file "~$" + file name, main window of class "XLMAIN"; it may take long to start,
// so the launch tries twenty times.
#include "win32/editors/owner.h"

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

}  // namespace tessark::win32::editors::excel
