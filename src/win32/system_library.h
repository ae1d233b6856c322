#pragma once
// Functions of system libraries that the program looks up when it first needs them instead of
// importing them. Importing a library loads it, and runs its start-up code, in every process
// of the one executable, the native-messaging host included: the common controls (and the
// credential dialog, which imports them) load a cursor as they start, which makes Wine start
// its desktop process, and that process keeps the host's standard error open long after the
// host has ended. The dialogs and the list view load them here, when they are needed.
#include <windows.h>

namespace tessark::win32 {

// The function `name` of the system library `module` (loaded if it is not yet), or null when
// the library or the function is missing.
template <typename F>
F system_function(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// Registers the common controls' window classes (the list view among them); false when the
// library cannot be loaded.
bool init_common_controls();

}  // namespace tessark::win32
