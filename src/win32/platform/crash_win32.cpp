// Windows part of the crash handling: stack traces as module and offset, and the filter for
// structured exceptions (access violations and the like) that reach the top of a thread.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "tessark/base/crash.h"
#include "tessark/base/util/unicode.h"

namespace tessark::crash {
namespace {

// The exception code with which the MinGW runtime's unwinder raises C++ exceptions. One that
// nobody caught is continued by the runtime's own filter so that std::terminate (and with it
// the terminate handler) runs; this filter hands such exceptions on to that one.
constexpr DWORD GCC_EXCEPTION_MASK = 0x20ffffff;
constexpr DWORD GCC_EXCEPTION_MAGIC = 0x20474343;

std::mutex filter_mutex;
std::filesystem::path* filter_dir = nullptr;  // never freed: used while the process ends
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
bool filter_installed = false;

std::string _module_offset(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return fmt::format("0x{:X}", reinterpret_cast<std::uintptr_t>(address));
    }
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    if (reinterpret_cast<std::uintptr_t>(address) < base) return fmt::format("0x{:X}", reinterpret_cast<std::uintptr_t>(address));
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::string name = unicode::narrow(std::filesystem::path(path).filename().wstring());
    return fmt::format("{}+0x{:X}", name, reinterpret_cast<std::uintptr_t>(address) - base);
}

LONG WINAPI _on_unhandled(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    const DWORD code = record->ExceptionCode;
    const bool continuable = (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0;
    if ((code & GCC_EXCEPTION_MASK) == GCC_EXCEPTION_MAGIC && continuable) {
        return previous_filter ? previous_filter(info) : EXCEPTION_CONTINUE_EXECUTION;
    }
    // A console interrupt keeps its default handling.
    if (code == DBG_CONTROL_C || code == STATUS_CONTROL_C_EXIT) return EXCEPTION_CONTINUE_SEARCH;
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) return EXCEPTION_EXECUTE_HANDLER;

    std::string failure = fmt::format("exception code 0x{:08X} at address 0x{:X} ({})", code,
                                      reinterpret_cast<std::uintptr_t>(record->ExceptionAddress),
                                      _module_offset(record->ExceptionAddress));
    if (code == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const char* how = record->ExceptionInformation[0] == 0 ? "reading" : record->ExceptionInformation[0] == 8 ? "executing" : "writing";
        failure += fmt::format(", {} address 0x{:X}", how, record->ExceptionInformation[1]);
    }
    std::filesystem::path dir;
    {
        std::lock_guard lock(filter_mutex);
        if (filter_dir) dir = *filter_dir;
    }
    crash_log(dir, "Unhandled exception", failure, current_stack_trace(0));
    return EXCEPTION_EXECUTE_HANDLER;  // end the process without the system's crash dialog
}

}  // namespace

std::string current_stack_trace(int skip) {
    void* frames[62] = {};
    const USHORT count = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
    std::string trace;
    for (USHORT i = 0; i < count; ++i) trace += fmt::format("  #{} {}\n", i, _module_offset(frames[i]));
    return trace;
}

namespace detail {
void install_platform_handler(const std::filesystem::path& data_dir) {
    std::lock_guard lock(filter_mutex);
    if (filter_dir) {
        *filter_dir = data_dir;
    } else {
        filter_dir = new std::filesystem::path(data_dir);
    }
    if (!filter_installed) {
        previous_filter = SetUnhandledExceptionFilter(&_on_unhandled);
        filter_installed = true;
    }
}
}  // namespace detail

}  // namespace tessark::crash
