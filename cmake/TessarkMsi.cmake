# The Windows Installer package: target tessark_msi compiles resources/installer/tessark.wxs
# with wixl (Debian package "wixl", from msitools) into build/<preset>/Tessark-<version>.msi.
# The package version is the executable's file version (PROJECT_VERSION), and the product
# code is derived from it, so the same version always gives the same product code and a new
# version a new one (an upgrade replaces the old product through the common upgrade code).
#
# tk_msi(<target> <version> <output>) adds a package target for another version from the same
# build output; the installer tests build an older package with it to test upgrades.
find_program(WIXL wixl)

set(TK_MSI_SOURCE ${PROJECT_SOURCE_DIR}/resources/installer/tessark.wxs)
# Fixed for the product's lifetime: the packages of every version share it.
set(TK_MSI_UPGRADE_CODE "EA828D0C-9430-48A9-9669-6FFC0B215FBD")

# Every catalogue the build compiles must be in the package.
file(GLOB tk_msi_catalogues RELATIVE ${PROJECT_SOURCE_DIR}/locales ${PROJECT_SOURCE_DIR}/locales/*/LC_MESSAGES/tessark.po)
file(READ ${TK_MSI_SOURCE} tk_msi_text)
foreach(po IN LISTS tk_msi_catalogues)
  string(REGEX REPLACE "/.*" "" lang "${po}")
  if(NOT tk_msi_text MATCHES "Id=\"Catalogue_${lang}\"")
    message(FATAL_ERROR "resources/installer/tessark.wxs does not install the '${lang}' catalogue")
  endif()
endforeach()

set(TK_MSI_EXTRA_DEPENDS)
if(TARGET tessark_ca_bundle)
  list(APPEND TK_MSI_EXTRA_DEPENDS tessark_ca_bundle)
endif()

function(tk_msi target version output)
  if(NOT WIXL)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "wixl is not installed (apt-get install wixl; see scripts/apt-packages.txt)"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  string(UUID product_code NAMESPACE ${TK_MSI_UPGRADE_CODE} NAME "Tessark ${version}" TYPE SHA1 UPPER)
  # Windows Installer compares the first three numbers only; the range from the version up
  # to the next third number is "the same version" to it.
  string(REPLACE "." ";" parts "${version}")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 build)
  math(EXPR build "${build} + 1")
  set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  # wixl looks source files up relative to its working folder: it runs in bin/.
  add_custom_command(OUTPUT ${output}
    COMMAND ${WIXL} --arch x64 -D Version=${version} -D ProductCode=${product_code} -D BinDir=.
            -D NextBuildVersion=${major}.${minor}.${build}.0
            -D NmhName=${TESSARK_NMH_NAME} -o ${output} ${TK_MSI_SOURCE}
    WORKING_DIRECTORY ${bin}
    DEPENDS ${TK_MSI_SOURCE} tessark tessark_install_helper tessark_locales ${TK_MSI_EXTRA_DEPENDS}
            ${bin}/Tessark.exe ${bin}/TessarkInstallHelper.exe ${bin}/tessark.ico
    COMMENT "Packaging Tessark ${version} (${output})"
    VERBATIM)
  # wixl takes well under a second, so the package is part of every build.
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(TESSARK_MSI ${CMAKE_BINARY_DIR}/Tessark-${PROJECT_VERSION}.msi)
tk_msi(tessark_msi ${PROJECT_VERSION} ${TESSARK_MSI})
