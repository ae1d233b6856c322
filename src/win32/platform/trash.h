#pragma once
// The recycle bin: a file moved there with the shell's file operation, without any dialog,
// retried while another program still holds the file.
#include <windows.h>

#include <filesystem>

#include "tessark/base/clock.h"

namespace tessark::win32 {

inline constexpr int TRASH_ATTEMPTS = 8;

// True when the file went to the recycle bin; false after TRASH_ATTEMPTS failed attempts with
// pauses of 0.5 s growing by the factor 1.5 between them (about 16 s in all). `owner` is the
// window that owns any shell UI (none is shown).
bool move_to_trash(const std::filesystem::path& path, HWND owner = nullptr, Sleeper& sleeper = system_sleeper());

}  // namespace tessark::win32
