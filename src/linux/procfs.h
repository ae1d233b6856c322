#pragma once
// The process table of this machine as /proc shows it: the processes with parent, executable
// and owner, whether one still runs, and the files one holds open (the targets of the links in
// /proc/<pid>/fd). The real side of the process calls of the desktop interface (desktop.h).
#include <filesystem>
#include <optional>
#include <vector>

#include "linux/desktop.h"

namespace tessark::linux::procfs {

// Every process listed under `root`; a process that ends while it is read is left out.
std::vector<ProcessInfo> processes(const std::filesystem::path& root = "/proc");
// True while /proc lists the process and its state is not "zombie" or "dead".
bool is_running(long pid, const std::filesystem::path& root = "/proc");
// The regular files and folders the process holds open, absent when the process does not
// exist. A descriptor folder that cannot be read (another user's process) or a link that
// cannot be read for another reason than the descriptor having just been closed makes the
// listing incomplete.
std::optional<OpenFiles> open_files(long pid, const std::filesystem::path& root = "/proc");

}  // namespace tessark::linux::procfs
