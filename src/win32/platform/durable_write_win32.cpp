// Replacing a small file as one step: a temporary file in the same folder, written, flushed to
// the disk (FlushFileBuffers), then moved over the target with write-through.
#include <windows.h>

#include <system_error>

#include "tessark/base/util/durable_write.h"
#include "tessark/base/util/crypto.h"

namespace tessark {

namespace {

// Carries the Win32 error as a system-category error code, so callers get its message together
// with the path.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace

void replace_file_durably(const std::filesystem::path& target, const std::string& bytes) {
    std::filesystem::path temp = target;
    // The temporary name is the target's path with random hex and ".tmp" appended. That keeps it
    // in the same folder as the target, so the final move is a rename there.
    temp += "." + crypto::random_hex(8) + ".tmp";
    // CREATE_NEW fails rather than overwrite an existing file of that name, and share mode 0 keeps
    // other opens out while it is written.
    HANDLE handle = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail("create", temp, GetLastError());
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Writes at most 1 MiB per call. For example, 2.5 MiB takes calls of 1, 1 and 0.5 MiB, and
        // the loop advances by the count actually written.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(handle, bytes.data() + written, chunk, &n, nullptr)) {
            DWORD error = GetLastError();
            CloseHandle(handle);
            DeleteFileW(temp.wstring().c_str());
            fail("write", temp, error);
        }
        written += n;
    }
    // Flushing before the move puts the new content on disk before the target name refers to it.
    if (!FlushFileBuffers(handle)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        DeleteFileW(temp.wstring().c_str());
        fail("flush", temp, error);
    }
    // The handle is closed before the move, because it was opened without sharing.
    CloseHandle(handle);
    // Replaces an existing target, and with write-through the call returns only once the move has
    // reached the disk; on failure the temporary file is removed.
    if (!MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileW(temp.wstring().c_str());
        fail("rename", target, error);
    }
}

}  // namespace tessark
