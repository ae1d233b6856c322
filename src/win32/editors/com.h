#pragma once
// The automation monitors. COMEditorProcess drives an application through late-bound
// automation (by member names): it creates the application's automation object, opens the
// document through it, and counts the document open while the application lists it among its
// open documents; used for Illustrator, InDesign and Photoshop, and its window lookup also
// serves the e-mail composition. COMTypesEditorProcess creates its object by class and opens
// the document through it, on top of the process-based monitor (Acrobat Pro).
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/editor.h"
#include "win32/com/apartment.h"
#include "win32/com/com_error.h"
#include "win32/com/dispatch.h"
#include "win32/editors/pid.h"
#include "win32/editors/process_inspector.h"

namespace tessark {
class Document;
class OSAdapter;
}  // namespace tessark

namespace tessark::win32::editors::com {

using namespace ::tessark::win32::com;

inline constexpr int CREATE_ATTEMPTS = 15;
inline constexpr int OPEN_ATTEMPTS = 15;
inline constexpr double RETRY_PAUSE = 1.0;
inline constexpr int WINDOW_ATTEMPTS = 10;
inline constexpr double WINDOW_PAUSE = 1.0;

// An answer of the application that is not of the type asked for (a document name that is no
// text, say).
class UnexpectedAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class COMEditorProcess : public ::tessark::EditorProcess {
    Apartment apartment_;  // first in, last out: COM outlives the automation object

public:
    // `doc` may be null when only the window operations are used; the executable is ignored.
    COMEditorProcess(Document* doc, ::tessark::OSAdapter& os_adapter,
                     std::optional<std::filesystem::path> executable = std::nullopt, MonitorServices services = {});
    COMEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter,
                     std::optional<std::filesystem::path> executable = std::nullopt, MonitorServices services = {})
        : COMEditorProcess(&doc, os_adapter, std::move(executable), services) {}

    // The contract.
    LaunchResult launch() override;
    bool is_open() override { return doc_in_open_files(); }
    bool is_alive() override;
    std::string class_name() const override { return "COMEditorProcess"; }

    virtual void show();
    HWND find_window(const std::wstring& window_classname);
    void bring_window_to_top(HWND window);
    bool doc_in_open_files();

    // What each application supplies.
    virtual std::string app_name() const = 0;
    virtual std::wstring window_classname() const = 0;
    virtual void open_document(const std::string& filename) = 0;
    // Full paths of the documents the application has open; throws ComError, or
    // UnexpectedAnswer for an answer of the wrong type.
    virtual std::vector<std::string> open_documents_list() = 0;

    Document* doc;
    ::tessark::OSAdapter& os_adapter;
    Dispatch app;  // the automation object, from the launch on
    std::shared_ptr<Process> process;

protected:
    MonitorServices services_;
};

// Illustrator, InDesign and Photoshop: Open(path) on the application, the open documents from
// Documents.Item(i).FullName, and a show that only brings the window to the front.
class DocumentsEditorProcess : public COMEditorProcess {
public:
    using COMEditorProcess::COMEditorProcess;
    void show() override;
    void open_document(const std::string& filename) override;
    std::vector<std::string> open_documents_list() override;
};

class COMTypesEditorProcess : public pid::PIDEditorProcess {
    Apartment apartment_;  // first in, last out: COM outlives the automation object

public:
    COMTypesEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter,
                          std::optional<std::filesystem::path> executable = std::nullopt, MonitorServices services = {});
    LaunchResult launch() override;
    std::string class_name() const override { return "COMTypesEditorProcess"; }
    bool adoptable() const override { return false; }
    virtual std::string app_name() const = 0;
    // Opens the document through `app`; throws ComError.
    virtual void open_document_through_app() = 0;

    Dispatch app;
};

// An application's main window: the first top-level window of the class, looked up to
// WINDOW_ATTEMPTS times with a pause of WINDOW_PAUSE after every miss (the warning "Could not
// find a window." when it never shows), with the id of the process that owns it (absent when
// the window's thread cannot be read). Used without a document for the e-mail composition.
struct ApplicationWindow {
    HWND window = nullptr;
    std::optional<DWORD> process_id;
};
ApplicationWindow find_application_window(Sleeper& sleeper, const std::wstring& window_classname);
// Raises the window above the others (topmost and back) unless it is the foreground window.
void raise_application_window(HWND window);

// The launch data of a failed automation call: "winerror" (the code as a signed 32-bit number)
// and "info" (the exception information), or "info" alone for a missing member.
Json error_record(const ComError& error, const std::string& app_name, const std::string& member);

}  // namespace tessark::win32::editors::com
