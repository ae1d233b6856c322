// PIDEditorProcess: start, the search for the process that holds the document, and the
// open-file test behind is_open. Window handling is in pid_window.cpp.
#include "win32/editors/pid.h"

#include <shellapi.h>

#include <algorithm>
#include <system_error>

#include "tessark/docs/document.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/association.h"
#include "win32/editors/device_path.h"

namespace tessark::win32::editors::pid {

namespace fs = std::filesystem;

namespace {

// Log text for an optional value, with "None" when it is absent.
std::string text_or_none(const std::optional<std::string>& value) { return value ? *value : "None"; }
std::string text_or_none(const std::optional<fs::path>& value) {
    return value ? unicode::path_to_utf8(*value) : "None";
}

// An empty first path never matches, so an unreadable image path or an absent executable passed as
// an empty path never counts as the editor. Strings are compared exactly.
bool same_path(const fs::path& a, const fs::path& b) { return !a.empty() && a.native() == b.native(); }

}  // namespace

// Builds the log text of a process id list, for example "[12, 34]", or "[]" when the list is
// empty.
std::string pid_list(const std::vector<ProcessId>& pids) {
    std::string text = "[";
    for (std::size_t i = 0; i < pids.size(); ++i) text += (i ? ", " : "") + std::to_string(pids[i]);
    return text + "]";
}

std::optional<OpenFiles> open_files_of_proc(Process* process, bool dirnames) {
    OpenFiles result;
    // A null process, or the ids 0 or 4, gives an empty listing rather than an absent one. Such a
    // listing matches no document.
    if (process == nullptr || process->pid() == 0 || process->pid() == 4) return result;
    auto files = process->open_files();
    // Absent means the process's open files could not be read. Callers take that as a vanished
    // process that holds nothing.
    if (!files) return std::nullopt;
    result.complete = files->complete;
    for (const std::string& name : files->names) {
        // rfind at position 0 is a prefix test. Only device-form names are kept, since device_name
        // has that form. With dirnames, each name is reduced to its folder by device_dirname.
        if (name.rfind("\\Device", 0) != 0) continue;
        result.names.push_back(dirnames ? device_dirname(name) : name);
    }
    return result;
}

PIDEditorProcess::PIDEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<fs::path> executable,
                                   MonitorServices services)
    : doc(doc), os_adapter(os_adapter), services_(services) {
    filename = doc.filename;
    // Without an explicit executable, the association of the document's extension supplies one. If
    // none is found, executable stays absent and launch answers "missing_editor".
    if (!executable) executable = find_executable();
    if (executable) {
        // Both forms are kept, because a process listing may report either the long or the short
        // image path; the searches accept both.
        this->executable = get_long_executable(*executable);
        short_executable = get_short_executable(*executable);
    }
    // unc_path is computed first because device_name is derived from it.
    unc_path = get_unc_path();
    device_name = get_device_name();
    logger().debug("PIDEditorProcess#__init__() long_executable=%s", text_or_none(this->executable));
    logger().debug("PIDEditorProcess#__init__() short_executable=%s", unicode::path_to_utf8(short_executable));
    logger().debug("PIDEditorProcess#__init__() unc_path=%s", text_or_none(unc_path));
    logger().debug("PIDEditorProcess#__init__() device_name=%s", text_or_none(device_name));
}

PIDEditorProcess::~PIDEditorProcess() {
    // The handle is still held only if open_document ran and the process was never watched.
    if (started_handle_ != nullptr) CloseHandle(started_handle_);
}

std::optional<fs::path> associated_executable(const fs::path& document) {
    // A failed query, or one with no path, gives no executable. A path ending in \shell32.dll is
    // also rejected, so no editor executable is assumed from it.
    AssociationAnswer answer = query_associated_executable(editor_extension(document), ASSOC_FLAGS_NONE);
    if (answer.result != 0 || !answer.path) return std::nullopt;
    if (ends_with(unicode::path_to_utf8(*answer.path), "\\shell32.dll")) return std::nullopt;
    return answer.path;
}

std::optional<fs::path> PIDEditorProcess::find_executable() { return associated_executable(doc.filename); }

fs::path PIDEditorProcess::get_long_executable(const fs::path& path) { return long_path_of(path); }

fs::path PIDEditorProcess::get_short_executable(const fs::path& path) { return short_path_of(path); }

std::optional<std::string> PIDEditorProcess::get_unc_path() { return unc_path_of(doc.filename); }

std::optional<std::string> PIDEditorProcess::get_device_name() { return device_path_of(doc.filename, unc_path); }

LaunchResult PIDEditorProcess::pre_open_document() { return LaunchResult::ok(); }

namespace {

// ShellExecuteEx of `file` (with `parameters`, or none), shown normally; the started process's
// id, its handle to `handle` or closed. Throws std::system_error with `failure` as its text.
std::optional<long> shell_execute(const std::wstring& file, const std::wstring* parameters, HANDLE* handle,
                                  const std::string& failure) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOCLOSEPROCESS asks the shell for a process handle. hProcess can still be null when
    // no new process was started, and the id then stays absent.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = file.c_str();
    info.lpParameters = parameters ? parameters->c_str() : nullptr;
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info)) {
        DWORD error = GetLastError();
        throw std::system_error(static_cast<int>(error), std::system_category(), failure);
    }
    std::optional<long> id;
    if (info.hProcess != nullptr) {
        // GetProcessId answers 0 on failure, which leaves the id absent even though a handle
        // exists.
        if (DWORD value = GetProcessId(info.hProcess); value != 0) id = static_cast<long>(value);
        if (handle != nullptr) *handle = info.hProcess;
        else CloseHandle(info.hProcess);
    }
    return id;
}

}  // namespace

std::optional<long> shell_start_editor(const fs::path& executable, const fs::path& document, HANDLE* handle) {
    // Both paths are quoted so that spaces in them survive as single arguments.
    const std::wstring parameters = L"\"" + document.wstring() + L"\"";
    return shell_execute(L"\"" + executable.wstring() + L"\"", &parameters, handle,
                         "Could not start " + unicode::path_to_utf8(executable));
}

std::optional<long> shell_open_document(const fs::path& document, HANDLE* handle) {
    return shell_execute(document.wstring(), nullptr, handle, "Could not open " + unicode::path_to_utf8(document));
}

void PIDEditorProcess::open_document() {
    HANDLE handle = nullptr;
    // An absent id means the shell reported no new process; launch then takes the path without a
    // process id.
    pid = shell_start_editor(*executable, doc.filename, &handle);
    // Held until the process is watched, so its id cannot pass to another process meanwhile.
    if (handle != nullptr) {
        if (started_handle_ != nullptr) CloseHandle(started_handle_);
        started_handle_ = handle;
    }
    logger().info("PIDEditorProcess#launch() -> [ok, pid=%d]", pid.value_or(0));
}

void PIDEditorProcess::_watch_started_process() {
    // The process is opened by id while started_handle_ still keeps that id in use, and only then
    // is the handle released.
    process = pid ? services_.processes().open(static_cast<ProcessId>(*pid)) : nullptr;
    _release_started_handle();
}

void PIDEditorProcess::_release_started_handle() {
    if (started_handle_ != nullptr) {
        CloseHandle(started_handle_);
        started_handle_ = nullptr;
    }
}

// Each attempt after a failure waits, starting at FIRST_PAUSE and multiplying by PAUSE_FACTOR,
// with no cap. With three attempts the waits are FIRST_PAUSE and FIRST_PAUSE × PAUSE_FACTOR, and
// no wait follows the last attempt.
bool PIDEditorProcess::_retry(int attempts, const std::function<bool()>& attempt) {
    double pause = FIRST_PAUSE;
    for (int n = 1; n <= attempts; ++n) {
        if (attempt()) return true;
        if (n < attempts) {
            services_.pauses().sleep(pause);
            pause *= PAUSE_FACTOR;
        }
    }
    return false;
}

LaunchResult PIDEditorProcess::launch() {
    if (!executable) return LaunchResult::error("missing_editor");
    LaunchResult pre = pre_open_document();
    // A subclass's pre-start check, such as OneNote's type-library test, can stop the launch
    // before anything is started.
    if (!pre.is_ok()) return pre;
    open_document();
    if (!pid) return _launch_without_process_id();
    _watch_started_process();
    // The reported process could not be opened, for example because it ended before it was
    // watched.
    if (!process) return LaunchResult::error();
    // find_doc_process is virtual, so a subclass's own test of the document decides the launch.
    if (_retry(LAUNCH_ATTEMPTS, [this] { return find_doc_process(); })) {
        show();
        return LaunchResult::ok();
    }
    logger().info("PIDEditorProcess#launch() -> [ok, doc_in_open_files=False]");
    return LaunchResult::error("document_open_timeout");
}

LaunchResult PIDEditorProcess::_launch_without_process_id() {
    // The shell handed the document to an application that was already running: the process
    // to watch is the one of the executable and user that holds the document, whatever this
    // monitor's own test of a launch would accept.
    _release_started_handle();
    process = nullptr;
    logger().info("PIDEditorProcess#launch() -> [ok, pid=None]: looking for the process that holds the document");
    // The qualified call bypasses overrides, so the base search by executable, user and open file
    // is used.
    if (_retry(LAUNCH_ATTEMPTS, [this] { return PIDEditorProcess::find_doc_process(); })) {
        show();
        return LaunchResult::ok();
    }
    // Nothing to follow: the document stays open here until it is opened again.
    unfollowed = true;
    logger().warning("PIDEditorProcess#launch() -> [ok, unfollowed]: no process holds the document");
    os_adapter.alert(_("Tessark"),
                     fill(_("Tessark cannot follow the editor that opened {name}, so it cannot tell when you close "
                            "the document. The document stays open in Tessark, and its local copy stays where it is."),
                          {{"name", unicode::path_to_utf8(filename.filename())}}));
    return LaunchResult::ok();
}

bool PIDEditorProcess::find_doc_process() {
    ProcessInspector& inspector = services_.processes();
    std::vector<std::shared_ptr<Process>> candidates;
    // When the watched process has gone, every process of the executable run by the current user
    // is a candidate. Otherwise the candidates are the watched process followed by its children,
    // so the parent is tested first.
    if (!process || !process->is_running()) {
        logger().info("PIDEditorProcess#find_doc_process() process %s not running.",
                      pid ? std::to_string(*pid) : std::string("None"));
        std::string user = inspector.current_user();
        for (const ProcessInfo& info : inspector.processes()) {
            if (!(same_path(info.executable, executable.value_or(fs::path())) ||
                  same_path(info.executable, short_executable)))
                continue;
            if (info.user.empty() || info.user != user) continue;
            if (auto candidate = inspector.open(info.pid)) candidates.push_back(std::move(candidate));
        }
    } else {
        candidates.push_back(process);
        if (auto children = process->children()) {
            for (ProcessId child : *children)
                if (auto candidate = inspector.open(child)) candidates.push_back(std::move(candidate));
        }
    }
    std::vector<ProcessId> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate->pid());
    logger().debug("PIDEditorProcess#find_doc_process() checking processes %s", pid_list(ids));
    // Without a device name, no listing can match and the search answers false.
    if (device_name) {
        for (const auto& candidate : candidates) {
            auto files = open_files_of_proc(candidate.get());
            if (!files) continue;  // vanished: holds nothing
            // The first candidate whose listing holds the exact device-form name becomes the
            // watched process and id.
            if (std::find(files->names.begin(), files->names.end(), *device_name) == files->names.end()) continue;
            process = candidate;
            pid = static_cast<long>(candidate->pid());
            logger().info("PIDEditorProcess#find_doc_process() -> True [pid=%s]", std::to_string(*pid));
            return true;
        }
    }
    logger().debug("PIDEditorProcess#find_doc_process() -> False");
    return false;
}

bool PIDEditorProcess::doc_in_open_files() {
    if (unfollowed) return true;
    auto files = open_files_of_proc(process.get(), check_dir());
    if (!files) {
        logger().info("PIDEditorProcess#doc_in_open_files() -> [NoSuchProcess, pid=%d]", pid.value_or(0));
        return false;
    }
    std::optional<std::string> target = device_name;
    // With check_dir the target is reduced to its folder, to match the folder names that the
    // listing then holds.
    if (target && check_dir()) target = device_dirname(*target);
    if (target && std::find(files->names.begin(), files->names.end(), *target) != files->names.end()) {
        // Every hit re-arms first_check, so check_again forgives one miss after each hit.
        first_check = true;
        return true;
    }
    // An incomplete listing that lacks the name still answers open. Only a complete listing can
    // close the document.
    if (!files->complete) {
        // A listing cut short is no proof that the document was let go of.
        logger().info("PIDEditorProcess#doc_in_open_files() -> [True, pid=%d, listing cut short]", pid.value_or(0));
        return true;
    }
    // With check_again, the first miss after a hit answers true and clears first_check. For hit,
    // miss, miss the answers are true, true, false.
    if (check_again() && first_check) {
        first_check = false;
        logger().info("PIDEditorProcess#doc_in_open_files() -> [True, pid=%d, check_again=True]", pid.value_or(0));
        return true;
    }
    return false;
}

bool PIDEditorProcess::is_alive() { return unfollowed || (process && process->is_running()); }

// ---- adoption after a restart --------------------------------------------------------------------

namespace {

// The process-list line of a process id; absent when no such process is listed.
std::optional<ProcessInfo> listed_process(ProcessInspector& inspector, ProcessId id) {
    // Answers the first listed line with that id, moved out of the temporary listing.
    for (ProcessInfo& info : inspector.processes())
        if (info.pid == id) return std::move(info);
    return std::nullopt;
}

// Two creation times name the same process when they agree to a millisecond (the record keeps
// a number of seconds that a text form may round).
bool same_start(double a, double b) { return a - b < 0.001 && b - a < 0.001; }

}  // namespace

Json PIDEditorProcess::editor_record() const {
    // Null means nothing to record: the class cannot be adopted, it has no editor name, the editor
    // is unfollowed, or no process is watched.
    if (!adoptable() || editor_name.empty() || unfollowed || !process || !pid) return nullptr;
    Json record{{"name", editor_name}, {"pid", *pid}};
    // The image path of the running process is recorded, so adopt compares against the program
    // that actually ran. The start time lets adopt tell a later process with the same id apart.
    if (auto info = listed_process(services_.processes(), process->pid()); info && !info->executable.empty())
        record["executable"] = unicode::path_to_utf8(info->executable);
    if (auto started = process->started()) record["started"] = *started;
    return record;
}

bool PIDEditorProcess::adopt(const Json& record) {
    const std::string name = "PIDEditorProcess#adopt()";
    if (!adoptable()) {
        logger().info("%s -> [False, %s cannot be adopted]", name, class_name());
        return false;
    }
    auto recorded_pid = record.find("pid");
    // The recorded id must be a positive integer; anything else rejects the record.
    if (recorded_pid == record.end() || !recorded_pid->is_number_integer() || recorded_pid->get<long long>() <= 0) {
        logger().info("%s -> [False, no process recorded]", name);
        return false;
    }
    const auto id = static_cast<ProcessId>(recorded_pid->get<long long>());
    ProcessInspector& inspector = services_.processes();
    auto candidate = inspector.open(id);
    if (!candidate) {
        logger().info("%s -> [False, NoSuchProcess, pid=%d]", name, static_cast<long>(id));
        return false;
    }
    // The same program: the recorded image path, else the editor's executable.
    auto info = listed_process(inspector, id);
    // An unlisted id leaves image empty, and same_path then always fails. Therefore info is
    // present whenever the user test below is reached.
    const fs::path image = info ? info->executable : fs::path();
    bool same_program = false;
    if (auto recorded = record.find("executable"); recorded != record.end() && recorded->is_string()) {
        same_program = same_path(image, unicode::path_from_utf8(recorded->get<std::string>()));
    } else {
        same_program = same_path(image, executable.value_or(fs::path())) || same_path(image, short_executable);
    }
    if (!same_program) {
        logger().info("%s -> [False, pid=%d runs %s]", name, static_cast<long>(id), unicode::path_to_utf8(image));
        return false;
    }
    const std::string user = inspector.current_user();
    if (info->user.empty() || info->user != user) {
        logger().info("%s -> [False, pid=%d belongs to another user]", name, static_cast<long>(id));
        return false;
    }
    // The same process: a later one with the same id started later.
    if (auto recorded = record.find("started"); recorded != record.end() && recorded->is_number()) {
        auto started = candidate->started();
        if (!started || !same_start(*started, recorded->get<double>())) {
            logger().info("%s -> [False, pid=%d is a later process of the same program]", name, static_cast<long>(id));
            return false;
        }
    }
    process = std::move(candidate);
    pid = static_cast<long>(id);
    // The candidate is tentatively watched so that holds_document can test it. On failure the
    // process is cleared again, but pid keeps the recorded id.
    if (!holds_document()) {
        logger().info("%s -> [False, pid=%d does not hold the document]", name, static_cast<long>(id));
        process = nullptr;
        return false;
    }
    logger().info("%s -> [True, pid=%d]", name, static_cast<long>(id));
    return true;
}

bool PIDEditorProcess::holds_document() {
    auto files = open_files_of_proc(process.get(), check_dir());
    // This uses the same target as doc_in_open_files but without its allowances. An incomplete
    // listing lacking the name, an unreadable process, or no device name all answer false.
    if (!files || !device_name) return false;
    const std::string target = check_dir() ? device_dirname(*device_name) : *device_name;
    return std::find(files->names.begin(), files->names.end(), target) != files->names.end();
}

}  // namespace tessark::win32::editors::pid
