// The process table from /proc (see procfs.h).
#include "linux/procfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace tessark::linux::procfs {

namespace {

std::optional<long> _number(const std::string& text) {
    long value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// The fields of /proc/<pid>/stat after the command name, which is in parentheses and may hold
// blanks and parentheses itself: state first, then the parent id.
std::optional<std::pair<char, long>> _state_and_parent(const std::filesystem::path& dir) {
    std::ifstream in(dir / "stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return std::make_pair(state, parent);
}

}  // namespace

std::vector<ProcessInfo> processes(const std::filesystem::path& root) {
    std::vector<ProcessInfo> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const auto pid = _number(entry.path().filename().string());
        if (!pid) continue;
        const auto stat = _state_and_parent(entry.path());
        if (!stat) continue;  // ended meanwhile
        ProcessInfo info;
        info.pid = *pid;
        info.parent_pid = stat->second;
        std::error_code ignored;
        info.executable = std::filesystem::read_symlink(entry.path() / "exe", ignored);
        struct stat owner{};
        if (::stat(entry.path().c_str(), &owner) == 0) info.uid = static_cast<long>(owner.st_uid);
        out.push_back(std::move(info));
    }
    return out;
}

bool is_running(long pid, const std::filesystem::path& root) {
    const auto stat = _state_and_parent(root / std::to_string(pid));
    return stat && stat->first != 'Z' && stat->first != 'X' && stat->first != 'x';
}

std::optional<OpenFiles> open_files(long pid, const std::filesystem::path& root) {
    const std::filesystem::path process = root / std::to_string(pid);
    const std::filesystem::path fd_dir = process / "fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) {
        // A process that is gone holds nothing; one whose descriptors may not be read proves
        // nothing.
        if (errno == ENOENT || !is_running(pid, root)) return std::nullopt;
        return OpenFiles{{}, false};
    }
    OpenFiles files;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::error_code error;
        const auto target = std::filesystem::read_symlink(fd_dir / name, error);
        if (error) {
            // A descriptor closed between the listing and the look-up was simply let go of.
            if (error != std::errc::no_such_file_or_directory) files.complete = false;
            continue;
        }
        // Only paths: sockets, pipes and anonymous objects read "socket:[...]" and the like.
        if (target.is_absolute()) files.paths.push_back(target);
    }
    ::closedir(dir);
    if (!is_running(pid, root)) return std::nullopt;
    return files;
}

}  // namespace tessark::linux::procfs
