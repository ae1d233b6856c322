# Warnings for the project's own targets (third-party code is built without them).
add_library(tk_warnings INTERFACE)
target_compile_options(tk_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(TESSARK_WINDOWS)
  # UNICODE everywhere: the Win32 boundary speaks UTF-16 only. NOGDI keeps <wingdi.h> (and
  # its ERROR macro, which clashes with log::Level::ERROR) out of <windows.h>; a unit that
  # draws must #undef NOGDI before its first Windows header and #undef ERROR after it.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX NOGDI _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
