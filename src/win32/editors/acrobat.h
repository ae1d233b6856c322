#pragma once
// Adobe Acrobat: with Acrobat Pro installed (told by the product code its installer leaves in
// the machine's registry) the document is opened and watched through Acrobat's AVDoc
// automation object; otherwise Acrobat runs in Reader mode and is watched through its process,
// after the shell has opened the document with its associated program. The selector makes the
// choice once, when it is built, and passes the contract on to the monitor it chose.
#include <memory>
#include <optional>
#include <string>

#include "win32/editors/com.h"
#include "win32/editors/pid.h"

namespace tessark::win32::editors::acrobat {

inline constexpr const char* INSTALLER_KEY = "Software\\Adobe\\Adobe Acrobat\\DC\\Installer";
inline constexpr const char* PRO_PRODUCT_CODE = "{AC76BA86-1033-FFFF-7760-BC15014EA700}";
inline constexpr const char* READER_PRODUCT_CODE = "{AC76BA86-1031-1033-7760-BC15014EA700}";
inline constexpr int IS_VALID_ATTEMPTS = 10;
inline constexpr double IS_VALID_PAUSE = 0.5;

class ProEditorProcess : public com::COMTypesEditorProcess {
public:
    using com::COMTypesEditorProcess::COMTypesEditorProcess;
    std::string app_name() const override { return "AcroExch.AVDoc"; }
    std::string class_name() const override { return "acrobat.ProEditorProcess"; }
    // Open(path, "") on the AVDoc (its answer is not looked at), then BringToFront.
    void open_document_through_app() override;
    void show() override {}
    // IsValid of the AVDoc, asked again while the member is missing.
    bool is_open() override;
    bool is_alive() override { return is_open(); }
};

class ReaderEditorProcess : public pid::PIDEditorProcess {
public:
    using pid::PIDEditorProcess::PIDEditorProcess;
    std::string class_name() const override { return "acrobat.ReaderEditorProcess"; }
    void open_document() override;
};

class EditorProcess : public ::tessark::EditorProcess {
public:
    EditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter,
                  std::optional<std::filesystem::path> executable = std::nullopt, MonitorServices services = {});

    // True when the installed product is Acrobat Pro.
    static bool is_acrobat_pro();

    LaunchResult launch() override {
        LaunchResult result = editor_process->launch();
        pid = editor_process->pid;
        return result;
    }
    bool is_open() override { return editor_process->is_open(); }
    bool is_alive() override { return editor_process->is_alive(); }
    std::string class_name() const override { return "acrobat.EditorProcess"; }

    std::unique_ptr<::tessark::EditorProcess> editor_process;  // the monitor chosen
};

}  // namespace tessark::win32::editors::acrobat
