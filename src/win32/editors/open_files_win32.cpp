// The open files of one process, read from the system handle table: the table is fetched with
// NtQuerySystemInformation (the extended class 64, else the older class 16), every handle of
// the process is duplicated into this process, and the name of each handle of a disk file or
// folder is read with GetFinalPathNameByHandleW in device form (\Device\HarddiskVolume3\...).
//
// Some name and type queries never return (a synchronous pipe with a read pending in its
// owner), so the queries run on a helper thread; when one handle makes no progress within
// HANDLE_TIMEOUT, that thread is abandoned (it ends by itself once its call returns) and a new
// one carries on after the stuck handle.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
constexpr auto HANDLE_TIMEOUT = std::chrono::milliseconds(1000);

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

// The handle values that the process holds; absent when the table cannot be read.
std::optional<std::vector<HANDLE>> handles_of(ProcessId pid) {
    std::vector<unsigned char> buffer;
    std::vector<HANDLE> handles;
    if (read_table(SYSTEM_EXTENDED_HANDLE_INFORMATION_CLASS, buffer)) {
        auto* table = reinterpret_cast<const HandleTable64*>(buffer.data());
        for (ULONG_PTR i = 0; i < table->NumberOfHandles; ++i)
            if (table->Handles[i].UniqueProcessId == pid)
                handles.push_back(reinterpret_cast<HANDLE>(table->Handles[i].HandleValue));
        return handles;
    }
    if (read_table(SYSTEM_HANDLE_INFORMATION_CLASS, buffer)) {
        auto* table = reinterpret_cast<const HandleTable16*>(buffer.data());
        for (ULONG i = 0; i < table->NumberOfHandles; ++i)
            if (table->Handles[i].UniqueProcessId == pid)
                handles.push_back(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(table->Handles[i].HandleValue)));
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

// What the helper threads of one listing share; it outlives an abandoned thread.
struct Listing {
    explicit Listing(HANDLE process_handle, std::vector<HANDLE> handles)
        : process(process_handle), handles(std::move(handles)) {}
    ~Listing() { CloseHandle(process); }

    HANDLE process;
    std::vector<HANDLE> handles;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;    // the next handle to query
    int generation = 0;      // the thread allowed to go on
    std::vector<std::string> names;
};

void query_handles(std::shared_ptr<Listing> listing, int generation, std::size_t start) {
    for (std::size_t i = start; i < listing->handles.size(); ++i) {
        HANDLE copy = nullptr;
        std::optional<std::string> name;
        if (DuplicateHandle(listing->process, listing->handles[i], GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            name = disk_file_name(copy);
            CloseHandle(copy);
        }
        std::lock_guard lock(listing->mutex);
        if (listing->generation != generation) return;  // given up on; a newer thread goes on
        if (name) listing->names.push_back(std::move(*name));
        listing->next = i + 1;
        listing->changed.notify_all();
    }
}

}  // namespace

std::optional<std::vector<std::string>> open_file_names(ProcessId pid, double timeout_seconds) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    auto handles = handles_of(pid);
    if (!handles) {
        CloseHandle(process);
        return std::nullopt;
    }
    auto listing = std::make_shared<Listing>(process, std::move(*handles));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    std::unique_lock lock(listing->mutex);
    std::thread(query_handles, listing, listing->generation, std::size_t{0}).detach();
    while (listing->next < listing->handles.size()) {
        std::size_t seen = listing->next;
        bool moved = listing->changed.wait_for(lock, HANDLE_TIMEOUT, [&] { return listing->next != seen; });
        if (moved) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            logger().warning("Listing the open files of process %d took too long; %d handles left unread.", pid,
                             static_cast<int>(listing->handles.size() - listing->next));
            ++listing->generation;
            break;
        }
        // The handle at `seen` blocks: leave its thread behind and go on after it.
        ++listing->generation;
        listing->next = seen + 1;
        std::thread(query_handles, listing, listing->generation, seen + 1).detach();
    }
    return listing->names;
}

}  // namespace tessark::win32::editors
