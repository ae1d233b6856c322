// The locked-file monitor: start, the exclusive-open test and the editor's window.
#include "win32/editors/lock.h"

#include "tessark/docs/document.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/device_path.h"
#include "win32/editors/pid.h"

namespace tessark::win32::editors::lock {

namespace fs = std::filesystem;

EditorProcess::EditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<fs::path> executable,
                             MonitorServices services)
    : doc(doc), os_adapter(os_adapter), services_(services) {
    filename = doc.filename;
    // With no executable given, the program associated with the document is used. If none is
    // found, executable stays empty, short_executable stays an empty path, and launch answers
    // missing_editor.
    if (!executable) executable = find_executable();
    if (executable) {
        // long_path_of returns its input on failure, so executable is set whenever a path was
        // found. short_executable may still be empty.
        this->executable = get_long_executable(*executable);
        short_executable = get_short_executable(*executable);
    }
    logger().debug("lock.EditorProcess#__init__() -> long_executable=%s, short_executable=%s, doc=%s",
                   this->executable ? unicode::path_to_utf8(*this->executable) : std::string("None"),
                   unicode::path_to_utf8(short_executable), unicode::path_to_utf8(doc.filename));
}

std::optional<fs::path> EditorProcess::find_executable() { return pid::associated_executable(doc.filename); }

fs::path EditorProcess::get_long_executable(const fs::path& path) { return long_path_of(path); }

fs::path EditorProcess::get_short_executable(const fs::path& path) { return short_path_of(path); }

void EditorProcess::open_document() {
    // Relies on executable being set, which launch checks before calling this.
    pid = pid::shell_start_editor(*executable, doc.filename, nullptr);
    logger().info("lock.EditorProcess#open_document() -> [ok, pid=%d]", pid.value_or(0));
}

LaunchResult EditorProcess::launch() {
    if (!executable) return LaunchResult::error("missing_editor");
    open_document();
    // At most ten checks with nine sleeps between them, each pause PAUSE_FACTOR times the one
    // before. No sleep follows the last check.
    double pause = pid::FIRST_PAUSE;
    for (int n = 1; n <= LAUNCH_ATTEMPTS; ++n) {
        // While the document is still free, each check costs three exclusive opens and 0.3 s of
        // pauses before it answers false.
        if (is_open()) {
            show();
            return LaunchResult::ok();
        }
        if (n < LAUNCH_ATTEMPTS) {
            services_.pauses().sleep(pause);
            pause *= pid::PAUSE_FACTOR;
        }
    }
    logger().info("lock.EditorProcess#launch() -> [error, document_open_timeout]");
    return LaunchResult::error("document_open_timeout");
}

bool EditorProcess::can_open() {
    // A share mode of 0 asks for exclusive access, so the open fails while any other handle to the
    // file exists.
    HANDLE handle = CreateFileW(doc.filename.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

bool EditorProcess::held_by_another() {
    HANDLE handle = CreateFileW(doc.filename.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // The error is read right after CreateFileW, before any other call can replace it. A missing
    // file gives a different code and so counts as not held.
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

Json EditorProcess::editor_record() const {
    // Without an editor name, the record is JSON null, and there is nothing for adopt_editor to
    // look up.
    if (editor_name.empty()) return nullptr;
    return Json{{"name", editor_name}};
}

bool EditorProcess::adopt(const Json&) {
    // Everything in the record except the name is ignored; only the current state of the file
    // decides.
    const bool held = held_by_another();
    logger().info("lock.EditorProcess#adopt() -> [%s]", held ? "True" : "False, the document is not held");
    return held;
}

bool EditorProcess::is_open() {
    // The first failed exclusive open answers true at once. Answering false needs FREE_CHECKS
    // successes in a row, with a pause after each one, the third included. Any failure of can_open
    // counts as open, not only a sharing violation.
    for (int attempt = 1; attempt <= FREE_CHECKS; ++attempt) {
        if (!can_open()) {
            logger().debug("lock.EditorProcess#is_open() -> True");
            return true;
        }
        logger().debug("lock.EditorProcess#can_open() -> True, attempt=%s", std::to_string(attempt));
        services_.pauses().sleep(FREE_CHECK_PAUSE);
    }
    logger().info("lock.EditorProcess#is_open() -> False");
    return false;
}

void EditorProcess::show() {
    auto classname = window_classname();
    // The base class names no window class, so show does nothing unless a subclass provides one.
    if (!classname) return;
    if (HWND window = find_window(*classname)) bring_window_to_top(window);
}

HWND EditorProcess::find_window(const std::wstring& window_classname) {
    return pid::find_window_retrying(services_.pauses(), window_classname, false);
}

void EditorProcess::bring_window_to_top(HWND window) { pid::raise_window(window); }

}  // namespace tessark::win32::editors::lock
