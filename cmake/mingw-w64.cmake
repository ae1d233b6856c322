# Cross-compilation for Windows x86-64 with MinGW-w64 (posix threads), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

# The Windows libraries built by scripts/build-win-libs; their location is recorded in a
# file beside them so that every build finds the prefix of this machine.
if(NOT TESSARK_WIN_PREFIX)
  if(DEFINED ENV{TESSARK_WIN_PREFIX})
    set(TESSARK_WIN_PREFIX "$ENV{TESSARK_WIN_PREFIX}")
  elseif(EXISTS "$ENV{HOME}/.cache/tessark/win64-prefix")
    file(READ "$ENV{HOME}/.cache/tessark/win64-prefix" TESSARK_WIN_PREFIX)
    string(STRIP "${TESSARK_WIN_PREFIX}" TESSARK_WIN_PREFIX)
  endif()
endif()
set(TESSARK_WIN_PREFIX "${TESSARK_WIN_PREFIX}" CACHE PATH "Prefix of the Windows libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${TESSARK_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests are Windows programs: ctest starts them through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
