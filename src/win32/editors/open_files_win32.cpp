// The open files of one process, read from the system handle table: the table is fetched with
// NtQuerySystemInformation (the extended class 64, else the older class 16), every handle of
// the process is duplicated into this process, and the name of each handle of a disk file or
// folder is read with GetFinalPathNameByHandleW in device form (\Device\HarddiskVolume3\...).
//
// Some name and type queries never return (a synchronous pipe with a read pending in its
// owner), so the queries run on one worker thread, started at first use and reused by every
// listing for the life of the program; the caller only waits for it, with a limit. A handle
// that makes no progress within that limit cuts the listing short: the worker is asked to give
// up the query (CancelSynchronousIo), the handle is remembered and skipped by later listings
// of its process, and while the worker is still held, listings are cut short at once instead
// of starting another thread. A listing cut short says so, and the monitors never take a name
// missing from it for a closed document.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "win32/editors/process_inspector.h"

#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors {

namespace {

constexpr ULONG SYSTEM_HANDLE_INFORMATION_CLASS = 16;
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION_CLASS = 64;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<LONG>(0xC0000004L);
constexpr ULONG OBJECT_TYPE_INFORMATION_CLASS = 2;

struct HandleEntry16 {
    USHORT UniqueProcessId;
    USHORT CreatorBackTraceIndex;
    UCHAR ObjectTypeIndex;
    UCHAR HandleAttributes;
    USHORT HandleValue;
    PVOID Object;
    ULONG GrantedAccess;
};
struct HandleTable16 {
    ULONG NumberOfHandles;
    HandleEntry16 Handles[1];
};
struct HandleEntry64 {
    PVOID Object;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR HandleValue;
    ULONG GrantedAccess;
    USHORT CreatorBackTraceIndex;
    USHORT ObjectTypeIndex;
    ULONG HandleAttributes;
    ULONG Reserved;
};
struct HandleTable64 {
    ULONG_PTR NumberOfHandles;
    ULONG_PTR Reserved;
    HandleEntry64 Handles[1];
};
struct CountedString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

template <typename Fn>
Fn ntdll_function(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

// The whole handle table in one information class; false when the class is not answered.
bool read_table(ULONG information_class, std::vector<unsigned char>& buffer) {
    static auto query = ntdll_function<NtQuerySystemInformationFn>("NtQuerySystemInformation");
    if (query == nullptr) return false;
    buffer.resize(1 << 16);
    for (int round = 0; round < 16; ++round) {
        ULONG needed = 0;
        LONG status = query(information_class, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        return status >= 0;
    }
    return false;
}

// One handle of the table: its value in its process and the object behind it (a value that
// is closed and used again names another object).
struct TableHandle {
    HANDLE value;
    const void* object;
    auto operator<=>(const TableHandle&) const = default;
};

// The handles that the process holds; absent when the table cannot be read.
std::optional<std::vector<TableHandle>> handles_of(ProcessId pid) {
    std::vector<unsigned char> buffer;
    std::vector<TableHandle> handles;
    if (read_table(SYSTEM_EXTENDED_HANDLE_INFORMATION_CLASS, buffer)) {
        auto* table = reinterpret_cast<const HandleTable64*>(buffer.data());
        for (ULONG_PTR i = 0; i < table->NumberOfHandles; ++i)
            if (table->Handles[i].UniqueProcessId == pid)
                handles.push_back({reinterpret_cast<HANDLE>(table->Handles[i].HandleValue), table->Handles[i].Object});
        return handles;
    }
    if (read_table(SYSTEM_HANDLE_INFORMATION_CLASS, buffer)) {
        auto* table = reinterpret_cast<const HandleTable16*>(buffer.data());
        for (ULONG i = 0; i < table->NumberOfHandles; ++i)
            if (table->Handles[i].UniqueProcessId == pid)
                handles.push_back({reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(table->Handles[i].HandleValue)),
                                   table->Handles[i].Object});
        return handles;
    }
    return std::nullopt;
}

bool is_file_object(HANDLE handle) {
    static auto query = ntdll_function<NtQueryObjectFn>("NtQueryObject");
    if (query == nullptr) return true;  // GetFileType below still filters
    alignas(8) unsigned char buffer[1024];
    ULONG needed = 0;
    if (query(handle, OBJECT_TYPE_INFORMATION_CLASS, buffer, sizeof(buffer), &needed) < 0) return false;
    auto* name = reinterpret_cast<const CountedString*>(buffer);
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t)) == L"File";
}

// One listing handed to the worker. Its fields are guarded by the worker's mutex.
struct Job {
    Job(HANDLE process_handle, std::vector<TableHandle> handles, NameQuery query)
        : process(process_handle), handles(std::move(handles)), query(std::move(query)) {}
    ~Job() { CloseHandle(process); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    HANDLE process;
    std::vector<TableHandle> handles;
    NameQuery query;
    std::size_t next = 0;    // the handle the worker queries now
    bool abandoned = false;  // the caller has given up: the worker stops after the current query
    bool finished = false;
    std::vector<std::string> names;
};

// The one thread that runs the name queries. It is never destroyed: at the program's end it
// may still be held by a query that never returns.
class NameQueryWorker {
public:
    static NameQueryWorker& instance() {
        static auto* worker = new NameQueryWorker();
        return *worker;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Job> job;  // the job in work; null while the worker is idle
    // Handles that held the worker: (process, handle), skipped while their process keeps them.
    std::set<std::pair<ProcessId, TableHandle>> stuck;

    // Starts the thread at first use; false when it cannot be started.
    bool started() {
        if (thread_ == nullptr) thread_ = CreateThread(nullptr, 0, _main, this, 0, nullptr);
        return thread_ != nullptr;
    }
    // Asks the system to end the query that holds the worker (where the query waits for I/O).
    void cancel_query() const {
        if (thread_ != nullptr) CancelSynchronousIo(thread_);
    }

private:
    NameQueryWorker() = default;

    static DWORD WINAPI _main(void* self) {
        static_cast<NameQueryWorker*>(self)->_run();
        return 0;
    }

    void _run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return job != nullptr; });
            std::shared_ptr<Job> current = job;
            while (!current->abandoned && current->next < current->handles.size()) {
                const HANDLE source = current->handles[current->next].value;
                lock.unlock();
                std::optional<std::string> name = _query(*current, source);
                lock.lock();
                if (current->abandoned) break;
                if (name) current->names.push_back(std::move(*name));
                ++current->next;
                changed.notify_all();
            }
            current->finished = true;
            job.reset();
            changed.notify_all();
        }
    }

    static std::optional<std::string> _query(Job& current, HANDLE source) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(current.process, source, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return std::nullopt;
        std::optional<std::string> name;
        try {
            name = current.query(copy);
        } catch (...) {
            name.reset();
        }
        CloseHandle(copy);
        return name;
    }

    HANDLE thread_ = nullptr;
};

// Drops the handles that held the worker in an earlier listing of this process (true when one
// was dropped) and forgets those that the process no longer holds.
bool skip_stuck_handles(NameQueryWorker& worker, ProcessId pid, std::vector<TableHandle>& handles) {
    const std::set<TableHandle> held(handles.begin(), handles.end());
    bool skipped = false;
    for (auto it = worker.stuck.lower_bound({pid, TableHandle{nullptr, nullptr}});
         it != worker.stuck.end() && it->first == pid;) {
        if (held.count(it->second) == 0) {
            it = worker.stuck.erase(it);
            continue;
        }
        handles.erase(std::remove(handles.begin(), handles.end(), it->second), handles.end());
        skipped = true;
        ++it;
    }
    return skipped;
}

}  // namespace

// The device-form name of a duplicated handle of a disk file or folder.
std::optional<std::string> disk_file_name(HANDLE handle) {
    if (!is_file_object(handle) || GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    std::wstring buffer(1024, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return unicode::narrow(buffer);
        }
        buffer.resize(n + 1);
    }
}

std::optional<OpenFiles> open_file_names(ProcessId pid, ListingLimits limits, const NameQuery& query) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    auto handles = handles_of(pid);
    if (!handles) {
        CloseHandle(process);
        return std::nullopt;
    }
    auto job = std::make_shared<Job>(process, std::move(*handles), query);
    NameQueryWorker& worker = NameQueryWorker::instance();
    std::unique_lock lock(worker.mutex);
    OpenFiles result;
    result.complete = !skip_stuck_handles(worker, pid, job->handles);
    if (worker.job != nullptr || !worker.started()) {
        logger().warning("Listing the open files of process %d: the name queries are held by a handle; cut short.",
                         pid);
        result.complete = false;
        return result;
    }
    worker.job = job;
    worker.changed.notify_all();
    const auto handle_limit = std::chrono::duration<double>(limits.handle_seconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limits.total_seconds);
    while (!job->finished) {
        const std::size_t seen = job->next;
        const bool moved =
            worker.changed.wait_for(lock, handle_limit, [&] { return job->finished || job->next != seen; });
        if (moved && std::chrono::steady_clock::now() < deadline) continue;
        if (job->finished) break;
        job->abandoned = true;
        result.complete = false;
        if (moved) {
            logger().warning("Listing the open files of process %d took too long; %d handles left unread.", pid,
                             static_cast<int>(job->handles.size() - job->next));
            break;
        }
        // The handle at `seen` blocks the worker: remembered, and the worker asked to let go.
        if (seen < job->handles.size()) worker.stuck.insert({pid, job->handles[seen]});
        logger().warning("Listing the open files of process %d: the name query of a handle does not answer; cut short.",
                         pid);
        lock.unlock();
        worker.cancel_query();
        lock.lock();
        break;
    }
    result.names = job->names;
    return result;
}

}  // namespace tessark::win32::editors
