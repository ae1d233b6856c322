# The Debian package of the Linux program (cpack -G DEB, or the "package" target):
#   /usr/lib/tessark/Tessark            the program, with its resources in /usr/lib/tessark/tessark/
#   /usr/bin/tessark                    a link to it
#   /usr/share/applications/tessark.desktop, /usr/share/mime/packages/tessark-doz.xml
#                                       the handler of "tk:" links and DOZ files for every user
#   the browsers' system folders        the native-messaging host manifests
# Configure with -DTESSARK_NMH_INSTALL_PATH=/usr/lib/tessark/Tessark so that the manifests name
# the installed program (scripts/package-deb does). Users still choose the default handler
# themselves, or run `tessark --register` for their own account.
set(TK_DEB_LIB lib/tessark)
install(TARGETS tessark RUNTIME DESTINATION ${TK_DEB_LIB})
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/tessark DESTINATION ${TK_DEB_LIB})
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/nmh DESTINATION ${TK_DEB_LIB} FILES_MATCHING PATTERN "*.json")
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${TK_DEB_LIB}/Tessark \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tessark\" SYMBOLIC)")
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/tessark.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/tessark-doz.xml DESTINATION share/mime/packages)
foreach(pair IN ITEMS "chrome:/etc/opt/chrome/native-messaging-hosts"
                      "chromium:/etc/chromium/native-messaging-hosts"
                      "edge:/etc/opt/edge/native-messaging-hosts"
                      "firefox:/usr/lib/mozilla/native-messaging-hosts")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 browser)
  list(GET pair 1 folder)
  install(FILES ${CMAKE_BINARY_DIR}/bin/nmh/${browser}/${TESSARK_NMH_NAME}.json DESTINATION ${folder})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morvane AG")
set(CPACK_PACKAGE_CONTACT "Morvane AG")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the document server: edits its documents in desktop applications")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' packages from what the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer, xdg-utils")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
