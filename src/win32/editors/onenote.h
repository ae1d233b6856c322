#pragma once
// OneNote: started with the section file like a process-based editor, but a section counts as
// open while OneNote's notebook hierarchy (read through its automation object) lists it.
// OneNote runs once per user: a second start hands the section to the running instance and
// ends, and the monitor then watches the process of OneNote's main window. Before the start the
// monitor reads OneNote's version from its executable (2010 speaks an older hierarchy schema
// and registers another class) and requires OneNote's type library.
#include <oaidl.h>

#include <optional>
#include <string>
#include <vector>

#include "win32/com/apartment.h"
#include "tessark/docs/onenote_hierarchy.h"
#include "win32/com/com_ptr.h"
#include "win32/editors/pid.h"

namespace tessark::win32::editors::onenote {

inline constexpr const char* APP_NAME = "OneNote.Application.15";
inline constexpr const char* APP_NAME_2010 = "OneNote.Application.14";
// OneNote's type library and its version.
inline constexpr const char* CLSID = "{0EA692EE-BB50-4E3C-AEF0-356D91732725}";
inline constexpr unsigned short MAJVER = 1;
inline constexpr unsigned short MINVER = 1;
inline constexpr double HIERARCHY_PAUSE = 0.2;
inline constexpr int HIERARCHY_SCOPE = 3;  // notebooks, section groups and sections

// The file version of an executable as major + minor / 65536 (16.0 for OneNote 2016); absent
// when it has none.
std::optional<double> file_version(const std::filesystem::path& executable);
// The version as it is shown to the user ("16.0").
std::string version_text(double version);

class EditorProcess : public pid::PIDEditorProcess {
    win32::com::Apartment apartment_;  // first in, last out

public:
    using pid::PIDEditorProcess::PIDEditorProcess;
    std::string class_name() const override { return "onenote.EditorProcess"; }
    std::optional<std::wstring> window_classname() const override { return L"Framework::CFrame"; }

    LaunchResult pre_open_document() override;
    // OneNote's type library, or null (logged) when it cannot be loaded.
    win32::com::ComPtr<ITypeLib> get_com_module();
    // A process of OneNote's executable runs for the current user.
    bool check_if_running();
    bool find_doc_process() override;
    bool find_process();
    // The section is among the open ones; a failure of the question answers `on_error`.
    bool doc_in_open_files(bool on_error = true);
    // The paths of every section in OneNote's hierarchy; throws ComError, or std::runtime_error
    // when the hierarchy cannot be read.
    std::vector<std::string> open_documents_list();
    bool is_open() override;
    bool is_alive() override { return process && process->is_running(); }
    bool adoptable() const override { return false; }

    std::string app_name = APP_NAME;
    std::string ns = ::tessark::onenote::NAMESPACE_2013;  // the hierarchy's namespace
    bool was_running_before = false;
    double version = 0.0;
    win32::com::ComPtr<ITypeLib> onenote;  // the loaded type library
};

}  // namespace tessark::win32::editors::onenote
