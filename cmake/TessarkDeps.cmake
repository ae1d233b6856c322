# Third-party libraries, as INTERFACE targets named tk::<name>, so the rest of the build
# does not care whether they come from Debian's packages (Linux) or from the Windows prefix
# that scripts/build-win-libs fills from Debian's source packages.

if(TESSARK_WINDOWS)
  if(NOT TESSARK_WIN_PREFIX)
    message(FATAL_ERROR "TESSARK_WIN_PREFIX is not set: run scripts/setup first (it builds the Windows libraries)")
  endif()
  list(PREPEND CMAKE_PREFIX_PATH "${TESSARK_WIN_PREFIX}")
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TESSARK_WIN_PREFIX}")

  find_package(CURL CONFIG REQUIRED)
  add_library(tk::curl INTERFACE IMPORTED)
  target_link_libraries(tk::curl INTERFACE CURL::libcurl)
  target_compile_definitions(tk::curl INTERFACE CURL_STATICLIB)

  find_package(LibXml2 CONFIG REQUIRED)
  add_library(tk::xml2 INTERFACE IMPORTED)
  target_link_libraries(tk::xml2 INTERFACE LibXml2::LibXml2)
  target_compile_definitions(tk::xml2 INTERFACE LIBXML_STATIC)

  add_library(tk::json INTERFACE IMPORTED)
  target_include_directories(tk::json INTERFACE "${TESSARK_WIN_PREFIX}/include")

  add_library(tk::fmt INTERFACE IMPORTED)
  target_include_directories(tk::fmt INTERFACE "${TESSARK_WIN_PREFIX}/include")
  target_compile_definitions(tk::fmt INTERFACE FMT_HEADER_ONLY)

  add_library(tk::crypto INTERFACE IMPORTED)
  target_link_libraries(tk::crypto INTERFACE bcrypt crypt32)

  add_library(tk::duktape INTERFACE IMPORTED)
  target_include_directories(tk::duktape INTERFACE "${TESSARK_WIN_PREFIX}/include")
  target_link_libraries(tk::duktape INTERFACE "${TESSARK_WIN_PREFIX}/lib/libduktape.a")

  add_library(tk::unicode INTERFACE IMPORTED)
  target_link_libraries(tk::unicode INTERFACE normaliz)

  add_library(tk::system INTERFACE IMPORTED)
  # Not comctl32 or credui: the program loads them when a window or dialog first needs them
  # (src/win32/system_library.h), so that the native-messaging host never starts them.
  target_link_libraries(tk::system INTERFACE ws2_32 crypt32 bcrypt secur32 shell32 ole32 oleaut32
                        uuid shlwapi advapi32 user32 gdi32 winhttp version ntdll)
else()
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  add_library(tk::curl INTERFACE IMPORTED)
  target_link_libraries(tk::curl INTERFACE CURL::libcurl)

  find_package(LibXml2 REQUIRED)
  add_library(tk::xml2 INTERFACE IMPORTED)
  target_link_libraries(tk::xml2 INTERFACE LibXml2::LibXml2)

  find_package(nlohmann_json 3 REQUIRED)
  add_library(tk::json INTERFACE IMPORTED)
  target_link_libraries(tk::json INTERFACE nlohmann_json::nlohmann_json)

  find_package(fmt REQUIRED)
  add_library(tk::fmt INTERFACE IMPORTED)
  target_link_libraries(tk::fmt INTERFACE fmt::fmt)

  find_package(OpenSSL REQUIRED)
  add_library(tk::crypto INTERFACE IMPORTED)
  target_link_libraries(tk::crypto INTERFACE OpenSSL::Crypto OpenSSL::SSL)

  pkg_check_modules(DUKTAPE REQUIRED IMPORTED_TARGET duktape)
  add_library(tk::duktape INTERFACE IMPORTED)
  target_link_libraries(tk::duktape INTERFACE PkgConfig::DUKTAPE)

  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  add_library(tk::unicode INTERFACE IMPORTED)
  target_link_libraries(tk::unicode INTERFACE PkgConfig::UTF8PROC)

  find_package(Threads REQUIRED)
  add_library(tk::system INTERFACE IMPORTED)
  target_link_libraries(tk::system INTERFACE Threads::Threads)
endif()

if(TESSARK_BUILD_TESTS)
  if(TESSARK_WINDOWS)
    # GoogleTest for Windows is compiled from Debian's source copy with the MinGW toolchain.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    add_library(tk::gtest INTERFACE IMPORTED)
    target_link_libraries(tk::gtest INTERFACE gtest gmock)
    add_library(tk::gtest_main INTERFACE IMPORTED)
    target_link_libraries(tk::gtest_main INTERFACE gtest_main gmock)
  else()
    find_package(GTest REQUIRED)
    add_library(tk::gtest INTERFACE IMPORTED)
    target_link_libraries(tk::gtest INTERFACE GTest::gtest GTest::gmock)
    add_library(tk::gtest_main INTERFACE IMPORTED)
    target_link_libraries(tk::gtest_main INTERFACE GTest::gtest_main GTest::gmock)
  endif()
endif()
