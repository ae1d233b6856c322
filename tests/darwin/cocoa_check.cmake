# What the Linux test run checks of the macOS application beyond its C++ (tests/darwin/*.cpp):
# the files of the bundle's signing, and the syntax of the Objective-C++ layer.
#
# The syntax check of the Objective-C++ layer (src/darwin/cocoa/*.mm), which only a Mac builds:
# clang compiles every file in Objective-C++ mode with ARC, warnings as errors and nothing but
# -fsyntax-only, against GNUstep's Foundation and AppKit headers. One ctest entry per file
# ("darwin.cocoa.<file>"), so a misspelt call, a missing declaration or a missing super call
# fails the Linux test run.
#
# tests/darwin/cocoa_sdk/ supplies what GNUstep lacks, with the signatures of Apple's headers
# (WebKit, UserNotifications, SystemConfiguration, CoreFoundation, libproc, and the Apple
# methods of AppKit and Foundation classes); it is used by this check only and nothing of it is
# linked. GNUstep on Debian is built for GCC's Objective-C runtime, whose headers clang reads
# through the small runtime shims in that folder.
#
# Input: TK_COCOA_SOURCES (global property, set by src/CMakeLists.txt).

# The bundle's Info.plist as the build writes it (src/app) and the entitlements of signing.
add_test(NAME darwin.bundle_files
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bundle_files.py ${CMAKE_BINARY_DIR}/src/app/Info.plist
                 ${PROJECT_SOURCE_DIR}/resources/macos/Tessark.entitlements)
set_tests_properties(darwin.bundle_files PROPERTIES TIMEOUT 30 LABELS darwin)

get_property(tk_cocoa_sources GLOBAL PROPERTY TK_COCOA_SOURCES)
set(tk_cocoa_sdk ${CMAKE_CURRENT_LIST_DIR}/cocoa_sdk)

find_program(TK_COCOA_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16)
find_path(TK_GNUSTEP_INCLUDE AppKit/AppKit.h PATHS /usr/include/GNUstep /usr/local/include/GNUstep NO_DEFAULT_PATH)
# GCC's Objective-C runtime headers (libobjc-N-dev, which GNUstep's packages pull in).
file(GLOB tk_gcc_include_dirs LIST_DIRECTORIES true /usr/lib/gcc/*/*/include)
list(SORT tk_gcc_include_dirs COMPARE NATURAL ORDER DESCENDING)
find_path(TK_GNU_OBJC_RUNTIME_INCLUDE objc/runtime.h PATHS ${tk_gcc_include_dirs} NO_DEFAULT_PATH)

set(tk_missing)
foreach(what IN ITEMS TK_COCOA_CLANGXX TK_GNUSTEP_INCLUDE TK_GNU_OBJC_RUNTIME_INCLUDE)
  if(NOT ${what})
    list(APPEND tk_missing ${what})
  endif()
endforeach()

if(tk_missing)
  # Fails the run rather than skipping the check: scripts/setup installs what it needs.
  list(JOIN tk_missing ", " tk_missing_text)
  add_test(NAME darwin.cocoa.prerequisites
           COMMAND sh -c "echo 'the Objective-C++ syntax check needs clang and GNUstep (not found: ${tk_missing_text}); run scripts/setup' >&2; exit 1")
  set_tests_properties(darwin.cocoa.prerequisites PROPERTIES TIMEOUT 30 LABELS darwin)
  return()
endif()

# Only the runtime's objc/ folder joins the include path, not the rest of GCC's own headers.
set(tk_runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/cocoa_check/runtime)
file(MAKE_DIRECTORY ${tk_runtime_dir})
file(CREATE_LINK ${TK_GNU_OBJC_RUNTIME_INCLUDE}/objc ${tk_runtime_dir}/objc SYMBOLIC)

set(tk_cocoa_flags
  -x objective-c++ -std=c++20 -fsyntax-only
  -fobjc-arc -fblocks -fobjc-exceptions -fobjc-runtime=gnustep-2.0
  -Wall -Wextra -Wno-unused-parameter -Werror
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -isystem ${tk_cocoa_sdk} -isystem ${TK_GNUSTEP_INCLUDE} -isystem ${tk_runtime_dir}
  -I${PROJECT_SOURCE_DIR}/src)

foreach(source IN LISTS tk_cocoa_sources)
  get_filename_component(name ${source} NAME_WE)
  add_test(NAME darwin.cocoa.${name} COMMAND ${TK_COCOA_CLANGXX} ${tk_cocoa_flags} ${source})
  set_tests_properties(darwin.cocoa.${name} PROPERTIES TIMEOUT 120 LABELS darwin)
endforeach()
