#pragma once
// The process-based editor monitor: PIDEditorProcess starts the editor's executable with the
// document, keeps hold of the process that holds the document, and counts the document open
// while that process has it among its open files. SingleDocumentEditorProcess is the variant
// for editors that hold one document per process. The per-application monitors and the
// owner-file, lock-file and automation families build on these.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/editor.h"
#include "win32/editors/process_inspector.h"

namespace tessark {
class Document;
class OSAdapter;
}  // namespace tessark

namespace tessark::win32::editors::pid {

inline constexpr int LAUNCH_ATTEMPTS = 10;
inline constexpr int WINDOW_ATTEMPTS = 5;
inline constexpr double FIRST_PAUSE = 0.5;
inline constexpr double PAUSE_FACTOR = 1.5;

class PIDEditorProcess : public EditorProcess {
public:
    PIDEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                     MonitorServices services = {});
    ~PIDEditorProcess() override;

    // The contract.
    LaunchResult launch() override;
    bool is_open() override { return doc_in_open_files(); }
    bool is_alive() override;
    std::string class_name() const override { return "PIDEditorProcess"; }

    // After a restart. The record: "name", "pid", the process's image path ("executable") and
    // creation time ("started"). Adoption opens the recorded process, makes sure it is the
    // recorded one (same image path, same creation time where both are known, same user), and
    // then asks holds_document for the family's proof.
    Json editor_record() const override;
    bool adopt(const Json& record) override;
    // Whether monitors of this class can be adopted at all (automation monitors, whose state
    // comes from their launch, cannot).
    virtual bool adoptable() const { return true; }
    // The proof that the watched process still holds the document the way is_open tells, without
    // the grace of check_again: by default the document (or, with check_dir, its folder) among
    // the process's open files.
    virtual bool holds_document();

    // Constructor steps.
    std::optional<std::filesystem::path> find_executable();
    static std::filesystem::path get_long_executable(const std::filesystem::path& path);
    static std::filesystem::path get_short_executable(const std::filesystem::path& path);
    std::optional<std::string> get_unc_path();
    std::optional<std::string> get_device_name();

    // Launch steps.
    virtual LaunchResult pre_open_document();
    virtual void open_document();
    virtual bool find_doc_process();
    bool doc_in_open_files();

    // Windows of the editor.
    virtual void show();
    HWND find_window(const std::wstring& window_classname);
    void bring_window_to_top(HWND window);

    // Class-level settings of the families and applications.
    virtual std::optional<std::wstring> window_classname() const { return std::nullopt; }
    virtual bool check_dir() const { return false; }
    virtual bool check_again() const { return false; }

    Document& doc;
    ::tessark::OSAdapter& os_adapter;
    std::shared_ptr<Process> process;  // the watched process
    std::optional<std::filesystem::path> executable;
    std::filesystem::path short_executable;  // empty when there is none
    std::optional<std::string> unc_path;
    std::optional<std::string> device_name;
    bool first_check = true;
    // True when the start gave no process id and no process of the executable was seen holding
    // the document: the user was told, and the document counts as open (and the editor alive).
    bool unfollowed = false;

protected:
    // Runs `attempt` up to `attempts` times with the growing pauses between failures; true as
    // soon as one attempt succeeds.
    bool _retry(int attempts, const std::function<bool()>& attempt);
    // The window by class (or, with by_title, by title), with up to WINDOW_ATTEMPTS lookups.
    HWND _find_window(const std::wstring& name, bool by_title);
    // Makes the process with `pid_` the watched one (null when it does not exist) and lets go
    // of the start's process handle.
    void _watch_started_process();
    void _release_started_handle();
    // The launch after a start without a process id: the process of the executable and user
    // that holds the document is watched; when none shows within the launch's attempts, the
    // user is told that the editor cannot be followed and the document counts as open.
    LaunchResult _launch_without_process_id();

    MonitorServices services_;
    HANDLE started_handle_ = nullptr;  // from the start until the process is watched
};

// For editors that hold one document per process: the document is open while the started
// process lives.
class SingleDocumentEditorProcess : public PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    bool find_doc_process() override { return true; }
    bool is_open() override { return is_alive(); }
    // The recorded process itself is the proof: it was started for this document.
    bool holds_document() override { return true; }
    std::string class_name() const override { return "SingleDocumentEditorProcess"; }
};

// The open files of a process in device form (names that start with "\Device"), or their
// folders with `dirnames`, with the listing's completeness. Empty for an absent process and
// for the system's processes 0 and 4; absent when the process is gone.
std::optional<OpenFiles> open_files_of_proc(Process* process, bool dirnames = false);

// Starts the executable with the document through the shell (both quoted, shown normally). The
// started process's id, absent when the shell handed the document to a running application;
// its handle goes to `handle` (the caller closes it), or is closed when `handle` is null.
// Throws std::system_error when the shell cannot start it.
std::optional<long> shell_start_editor(const std::filesystem::path& executable, const std::filesystem::path& document,
                                       HANDLE* handle);

// Opens the document itself through the shell with the program associated with it (shown
// normally); otherwise as shell_start_editor.
std::optional<long> shell_open_document(const std::filesystem::path& document, HANDLE* handle);

// The executable associated with the document's extension; absent without one (or when the
// association names the shell's own "Open with" handler).
std::optional<std::filesystem::path> associated_executable(const std::filesystem::path& document);

// The top-level window of a class (or, with by_title, a title), looked up `attempts` times with
// the growing pauses between misses; null (and the warning "Could not find a window.") when it
// never shows.
HWND find_window_retrying(Sleeper& sleeper, const std::wstring& name, bool by_title, int attempts = WINDOW_ATTEMPTS);
// Brings a window above the others (topmost and back) unless it already is the foreground one.
void raise_window(HWND window);

// Text of a list of process ids as the logs show it: "[12, 34]".
std::string pid_list(const std::vector<ProcessId>& pids);

}  // namespace tessark::win32::editors::pid
