#pragma once
// Microsoft Publisher: holds its publication open; watched through its open files.
#include "win32/editors/pid.h"

namespace tessark::win32::editors::publisher {

class EditorProcess : public pid::PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    std::optional<std::wstring> window_classname() const override { return L"MSWinPub"; }
    std::string class_name() const override { return "publisher.EditorProcess"; }
};

}  // namespace tessark::win32::editors::publisher
