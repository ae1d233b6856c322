# Cross-compilation for Windows x86-64 with MinGW-w64 (posix threads), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

# The Windows libraries built by scripts/build-win-libs; their location is recorded in a
# file beside them so that every build finds the prefix of this machine. The file is read on
# every configure (a rebuilt prefix has a new path); TESSARK_WIN_PREFIX in the environment
# overrides it.
if(DEFINED ENV{TESSARK_WIN_PREFIX})
  set(TESSARK_WIN_PREFIX "$ENV{TESSARK_WIN_PREFIX}" CACHE PATH "Prefix of the Windows libraries" FORCE)
elseif(EXISTS "$ENV{HOME}/.cache/tessark/win64-prefix")
  file(READ "$ENV{HOME}/.cache/tessark/win64-prefix" _tk_win_prefix)
  string(STRIP "${_tk_win_prefix}" _tk_win_prefix)
  set(TESSARK_WIN_PREFIX "${_tk_win_prefix}" CACHE PATH "Prefix of the Windows libraries" FORCE)
else()
  set(TESSARK_WIN_PREFIX "${TESSARK_WIN_PREFIX}" CACHE PATH "Prefix of the Windows libraries")
endif()
if(TESSARK_WIN_PREFIX AND NOT EXISTS "${TESSARK_WIN_PREFIX}/.complete")
  message(FATAL_ERROR "The Windows libraries in ${TESSARK_WIN_PREFIX} are missing or incomplete: run scripts/setup")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${TESSARK_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests are Windows programs: ctest starts them through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
