#pragma once
// The process inspector of the editor monitors: the few questions a monitor asks about the
// processes of this machine (is it still running, what are its children, which files does it
// hold open, which processes run which executable for which user). The real implementation
// asks Windows (Toolhelp snapshots, process tokens, the system handle table); it is one seam,
// passed in with the sleeper through MonitorServices, so a test can put another one in its place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/clock.h"

namespace tessark::win32::editors {

using ProcessId = std::uint32_t;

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
    virtual std::optional<std::vector<std::string>> open_files() = 0;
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

// The real inspector of this machine.
ProcessInspector& system_process_inspector();

// Every raw open-file name of one process in device form, read from the system handle table;
// absent when the process cannot be inspected. Only handles of disk files and folders are
// named (the name query of pipes and the like can block); each query runs on a helper thread
// that is given up after `timeout_seconds`.
std::optional<std::vector<std::string>> open_file_names(ProcessId pid, double timeout_seconds = 5.0);

// What the monitors are handed besides the document and the adapter. Absent members are the
// real ones: the system's inspector and sleeper.
struct MonitorServices {
    ProcessInspector* inspector = nullptr;
    Sleeper* sleeper = nullptr;

    ProcessInspector& processes() const { return inspector ? *inspector : system_process_inspector(); }
    Sleeper& pauses() const { return sleeper ? *sleeper : system_sleeper(); }
};

}  // namespace tessark::win32::editors
