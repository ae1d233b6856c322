#pragma once
// The calling thread's stack as text, for log records that ask for it and for the crash log.
// Implemented per platform (crash_posix.cpp, crash_win32.cpp).
#include <string>

namespace tessark::crash {

// One frame per line, innermost first, without the innermost `skip` frames of the caller. Best
// effort: module and offset where names are unknown.
std::string current_stack_trace(int skip = 0);

}  // namespace tessark::crash
