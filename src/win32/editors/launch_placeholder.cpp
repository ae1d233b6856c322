// PLACEHOLDER until the editors table lands: every document opens in the program associated
// with its extension, and the monitor watches that program's process (open while it runs).
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <memory>

#include "tessark/document.h"
#include "tessark/log.h"
#include "tessark/util/unicode.h"
#include "win32/editors/editors.h"

namespace tessark::win32::editors {

namespace {

// Owns the process handle that ShellExecuteExW returned and closes it on destruction. The document
// counts as open exactly as long as that process has not exited.
class ProcessEditor : public EditorProcess {
public:
    explicit ProcessEditor(HANDLE process) : process_(process) {}
    ~ProcessEditor() override {
        if (process_) CloseHandle(process_);
    }
    bool is_open() override { return is_alive(); }
    // A zero timeout returns WAIT_TIMEOUT only while the process still runs. An exited process
    // signals the handle, and a null handle gives false.
    bool is_alive() override { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    std::string class_name() const override { return "PIDEditorProcess"; }

private:
    HANDLE process_;
};

}  // namespace

std::optional<std::filesystem::path> get_associated_application(const std::string& extension) {
    // Asks for the "open" verb first. When that fails or yields an empty string, size is reset,
    // because the first call overwrote it, and the default verb is tried.
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = static_cast<DWORD>(std::size(buffer));
    HRESULT result = AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, unicode::widen(extension).c_str(), L"open",
                                       buffer, &size);
    if (FAILED(result) || buffer[0] == L'\0') {
        size = static_cast<DWORD>(std::size(buffer));
        result = AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, unicode::widen(extension).c_str(), nullptr, buffer,
                                   &size);
    }
    if (FAILED(result) || buffer[0] == L'\0') return std::nullopt;
    return std::filesystem::path(buffer);
}

namespace {
// The program the shell would start for this very file (the association of its extension).
std::optional<std::filesystem::path> _find_executable(const std::filesystem::path& file) {
    wchar_t buffer[MAX_PATH] = {};
    // FindExecutableW returns a value above 32 on success; 32 or below is an error code. The
    // buffer is MAX_PATH wide as that call requires.
    const auto result = reinterpret_cast<INT_PTR>(FindExecutableW(file.wstring().c_str(), nullptr, buffer));
    if (result <= 32 || buffer[0] == L'\0') return std::nullopt;
    return std::filesystem::path(buffer);
}
}  // namespace

LaunchResult launch_editor(Document& doc, ::tessark::OSAdapter&) {
    // The association of the extension comes first; the lookup by the file itself is the fallback.
    auto application = get_associated_application(unicode::path_to_utf8(doc.filename.extension()));
    if (!application) application = _find_executable(doc.filename);
    if (!application) {
        logger().warning("PIDEditorProcess#launch() -> no application for %s", unicode::path_to_utf8(doc.filename));
        return LaunchResult::error("missing_editor");
    }
    const std::wstring program = application->wstring();
    // Quotes the file name so that a path with spaces reaches the program as one argument.
    const std::wstring parameters = L"\"" + doc.filename.wstring() + L"\"";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOCLOSEPROCESS makes the call return the process handle, and SEE_MASK_FLAG_NO_UI
    // keeps it from showing error dialogs. A success that yields no handle is treated as a
    // failure, since there would be no process to watch.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        logger().error("PIDEditorProcess#launch() -> [error=%d]", static_cast<int>(GetLastError()));
        return LaunchResult::error("open_document_failed");
    }
    // The monitor now owns the handle and closes it.
    auto monitor = std::make_unique<ProcessEditor>(info.hProcess);
    monitor->filename = doc.filename;
    monitor->pid = static_cast<long>(GetProcessId(info.hProcess));
    logger().info("PIDEditorProcess#launch() -> [ok, pid=%d]", static_cast<int>(*monitor->pid));
    doc.editor_process = std::move(monitor);
    return LaunchResult::ok();
}

}  // namespace tessark::win32::editors
