#pragma once
// MindManager: owner file "~$" + file name + ".~$lock"; its main window's class carries the
// application's major version ("MindManager22WndClass"), read from the executable each time
// it is needed.
#include <filesystem>
#include <string>

#include "win32/editors/owner.h"

namespace tessark::win32::editors::mindmanager {

inline constexpr const char* DEFAULT_MAJOR_VERSION = "22";

inline std::filesystem::path owner_file_name(const std::filesystem::path& document) {
    return document.parent_path() / (L"~$" + document.filename().wstring() + L".~$lock");
}

// The major file version of an executable as text, "22" when it cannot be read.
std::string major_version(const std::filesystem::path& executable);

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                           MonitorServices services = {})
        : owner::OwnerFileEditorProcess(doc, os_adapter, std::move(executable), services, mindmanager::owner_file_name) {}
    std::optional<std::wstring> window_classname() const override;
    std::string class_name() const override { return "mindmanager.OwnerFileEditorProcess"; }
};

}  // namespace tessark::win32::editors::mindmanager
