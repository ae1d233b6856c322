// The real process inspector: processes held through their handles, the process list from a
// Toolhelp snapshot with each image path (QueryFullProcessImageNameW) and user (the token's
// account), and open files from the system handle table (open_files_win32.cpp).
#include <windows.h>
#include <tlhelp32.h>

#include "win32/editors/process_inspector.h"

#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors {

namespace {

// Both kinds of failed handle are skipped: CreateToolhelp32Snapshot fails with
// INVALID_HANDLE_VALUE, which is not null, so unique_ptr still calls this closer; OpenProcess
// fails with null, which it never passes here.
struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Calls visit(entry) for every entry of a fresh process snapshot.
template <typename Visit>
bool for_each_process(Visit&& visit) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // A failed snapshot visits nothing and reports false, so callers can tell "no processes" from
    // "no listing".
    if (snapshot.get() == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        visit(entry);
    return true;
}

std::filesystem::path image_path(HANDLE process) {
    // 32768 wide characters fits the longest extended-length path. On success `size` comes back as
    // the characters written, without the terminator, so the resize trims the buffer to the path.
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    buffer.resize(size);
    return std::filesystem::path(buffer);
}

std::string user_of(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return {};
    UniqueHandle token(raw_token);
    DWORD size = 0;
    // This first call is expected to fail; it only sets `size` to the buffer the TokenUser record
    // needs.
    GetTokenInformation(raw_token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(raw_token, TokenUser, buffer.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    wchar_t name[256], domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return {};
    // On success LookupAccountSidW sets both sizes to the characters copied, without the
    // terminator, so each string is exactly the name, for example "DOMAIN" + "\" + "user".
    return unicode::narrow(std::wstring(domain, domain_size)) + "\\" + unicode::narrow(std::wstring(name, name_size));
}

class WindowsProcess final : public Process {
public:
    WindowsProcess(ProcessId pid, HANDLE handle, const NameQuery& query, ListingLimits limits)
        : pid_(pid), handle_(handle), query_(query), limits_(limits) {}
    ProcessId pid() const override { return pid_; }

    // With a zero timeout the wait only tests the process object: WAIT_TIMEOUT means not yet
    // signalled, that is, still running. A failed wait counts as ended.
    bool is_running() override { return WaitForSingleObject(handle_.get(), 0) == WAIT_TIMEOUT; }

    std::optional<std::vector<ProcessId>> children() override {
        if (!is_running()) return std::nullopt;
        std::vector<ProcessId> found;
        bool listed = for_each_process([&](const PROCESSENTRY32W& entry) {
            // Children are matched by parent id, and an entry naming itself as its own parent is
            // left out.
            if (entry.th32ParentProcessID == pid_ && entry.th32ProcessID != pid_) found.push_back(entry.th32ProcessID);
        });
        // A process that ended while the snapshot was read gives absent rather than a list.
        if (!listed || !is_running()) return std::nullopt;
        return found;
    }

    std::optional<OpenFiles> open_files() override {
        if (!is_running()) return std::nullopt;
        auto names = open_file_names(pid_, limits_, query_);
        // As with children, a listing that outlives the process is dropped so an ended process
        // always yields absent.
        if (!names || !is_running()) return std::nullopt;
        return names;
    }

    std::optional<double> started() override {
        FILETIME created{}, exited{}, kernel{}, user{};
        if (!GetProcessTimes(handle_.get(), &created, &exited, &kernel, &user)) return std::nullopt;
        // 100-ns ticks since 1601 to seconds since 1970.
        const auto ticks = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        // A zero creation time is treated as unreadable rather than turned into a date before
        // 1970.
        if (ticks == 0) return std::nullopt;
        // 116444736000000000 ticks separate the two epochs and 1e7 ticks make a second. For
        // example, ticks of 116444736015000000 give 1.5.
        return (static_cast<double>(ticks) - 116444736000000000.0) / 1e7;
    }

private:
    ProcessId pid_;
    // Owned for the object's life and closed in its destructor, which keeps the id held as the
    // Process contract requires.
    UniqueHandle handle_;
    NameQuery query_;
    ListingLimits limits_;
};

class WindowsProcessInspector final : public ProcessInspector {
public:
    WindowsProcessInspector(NameQuery query, ListingLimits limits) : query_(std::move(query)), limits_(limits) {}

    std::shared_ptr<Process> open(ProcessId pid) override {
        // Id 0 is refused before asking the system.
        if (pid == 0) return nullptr;
        HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (handle == nullptr) return nullptr;
        auto process = std::make_shared<WindowsProcess>(pid, handle, query_, limits_);
        // OpenProcess can succeed for a process that has already exited; such a handle is dropped
        // (and closed) and null returned.
        if (!process->is_running()) return nullptr;
        return process;
    }

    std::vector<ProcessInfo> processes() override {
        std::vector<ProcessInfo> result;
        for_each_process([&](const PROCESSENTRY32W& entry) {
            ProcessInfo info;
            info.pid = entry.th32ProcessID;
            info.parent_pid = entry.th32ParentProcessID;
            info.name = unicode::narrow(entry.szExeFile);
            // For id 0, or a process that cannot be opened, the line keeps an empty image path and
            // user.
            if (info.pid != 0) {
                UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.pid));
                if (handle) {
                    info.executable = image_path(handle.get());
                    info.user = user_of(handle.get());
                }
            }
            result.push_back(std::move(info));
        });
        return result;
    }

    // GetCurrentProcess gives a pseudo-handle, and user_of closes only the token it opens.
    std::string current_user() override { return user_of(GetCurrentProcess()); }

private:
    NameQuery query_;
    ListingLimits limits_;
};

}  // namespace

ProcessInspector& system_process_inspector() {
    // Built on the first call and shared by every caller for the rest of the program.
    static WindowsProcessInspector inspector(disk_file_name, ListingLimits{});
    return inspector;
}

std::unique_ptr<ProcessInspector> make_process_inspector(NameQuery query, ListingLimits limits) {
    return std::make_unique<WindowsProcessInspector>(std::move(query), limits);
}

}  // namespace tessark::win32::editors
