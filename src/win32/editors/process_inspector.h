#pragma once
// The process inspector of the editor monitors: the few questions a monitor asks about the
// processes of this machine (is it still running, what are its children, which files does it
// hold open, which processes run which executable for which user). The real implementation
// asks Windows (Toolhelp snapshots, process tokens, the system handle table); it is one seam,
// passed in with the sleeper through MonitorServices, so a test can put another one in its place.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/clock.h"

namespace tessark::win32::editors {

using ProcessId = std::uint32_t;

// The open files of one process as one listing found them.
struct OpenFiles {
    std::vector<std::string> names;
    // False when the listing was cut short (a handle whose name query did not answer in time, a
    // handle that blocked an earlier listing, or the time limit of the whole listing reached):
    // a name missing from such a listing proves nothing.
    bool complete = true;
};

// One process held open, so its id cannot pass to another process while it is watched.
class Process {
public:
    virtual ~Process() = default;
    virtual ProcessId pid() const = 0;
    // True while the process has not ended (a status query on it succeeds).
    virtual bool is_running() = 0;
    // Ids of the direct children; absent when the process has ended.
    virtual std::optional<std::vector<ProcessId>> children() = 0;
    // Every file and folder the process holds open, in device form
    // (\Device\HarddiskVolume3\Users\...); absent when the process has ended or its handles
    // cannot be listed.
    virtual std::optional<OpenFiles> open_files() = 0;
    // When the process was created, in seconds since the epoch; absent when it cannot be read.
    // With the id it names one process: a later process with the same id starts later.
    virtual std::optional<double> started() { return std::nullopt; }
};

// A line of the process list.
struct ProcessInfo {
    ProcessId pid = 0;
    ProcessId parent_pid = 0;
    std::string name;                  // file name of the image, e.g. "ci.exe"
    std::filesystem::path executable;  // full image path; empty when it cannot be read
    std::string user;                  // "DOMAIN\user"; empty when it cannot be read
};

class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;
    // The running process with that id, or null when there is none (or it has ended).
    virtual std::shared_ptr<Process> open(ProcessId pid) = 0;
    // All running processes with their parent, image path and user.
    virtual std::vector<ProcessInfo> processes() = 0;
    // The user of this process, "DOMAIN\user".
    virtual std::string current_user() = 0;
};

// The name query of one handle duplicated into this process: its device-form name when it is a
// disk file or folder, absent otherwise. The query may block (a synchronous pipe with a read
// pending in its owner), so it only ever runs on the name-query worker.
using NameQuery = std::function<std::optional<std::string>(HANDLE)>;

// The system's name query: the object type, GetFileType and GetFinalPathNameByHandleW.
std::optional<std::string> disk_file_name(HANDLE handle);

// How long a listing waits: for one handle's name query, and for the whole listing.
struct ListingLimits {
    double handle_seconds = 1.0;
    double total_seconds = 5.0;
};

// The real inspector of this machine.
ProcessInspector& system_process_inspector();
// An inspector of this machine whose listings use another name query and other limits.
std::unique_ptr<ProcessInspector> make_process_inspector(NameQuery query, ListingLimits limits = {});

// Every raw open-file name of one process in device form, read from the system handle table;
// absent when the process cannot be inspected. The name queries run on one worker thread that
// lives as long as the program and is reused by every listing, never on the calling thread. A
// handle that makes no progress within the handle limit cuts the listing short and is skipped
// (and the listing counted cut short) while the process keeps it; while the worker is still
// held by such a handle, every listing is cut short at once.
std::optional<OpenFiles> open_file_names(ProcessId pid, ListingLimits limits = {},
                                         const NameQuery& query = disk_file_name);

// What the monitors are handed besides the document and the adapter. Absent members are the
// real ones: the system's inspector and sleeper.
struct MonitorServices {
    ProcessInspector* inspector = nullptr;
    Sleeper* sleeper = nullptr;

    ProcessInspector& processes() const { return inspector ? *inspector : system_process_inspector(); }
    Sleeper& pauses() const { return sleeper ? *sleeper : system_sleeper(); }
};

}  // namespace tessark::win32::editors
