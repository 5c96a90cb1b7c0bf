# What `cmake --install` and `cpack -G DEB` put where:
#   bin/                          veskxml2vlf, vlftool
#   share/veskxml2vlf/            options.ini and the three dictionaries; an
#                                 installed converter finds them through
#                                 ../share/veskxml2vlf/ beside its folder
#   share/man/man1/               veskxml2vlf.1, vlftool.1
#   share/bash-completion/completions/
include(GNUInstallDirs)

install(TARGETS veskxml2vlf vlftool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/samples/options.ini
  ${PROJECT_SOURCE_DIR}/samples/langs.txt
  ${PROJECT_SOURCE_DIR}/samples/Transl.txt
  ${PROJECT_SOURCE_DIR}/samples/manuf.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/veskxml2vlf)

foreach(page veskxml2vlf.1 vlftool.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page} ${PROJECT_BINARY_DIR}/doc/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/doc/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/doc/completions/veskxml2vlf
              ${PROJECT_SOURCE_DIR}/doc/completions/vlftool
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_PACKAGE_NAME veskxml2vlf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Converts a disc publisher's catalogue into a film-list file; vlftool reads film lists")
set(CPACK_PACKAGE_CONTACT "veskxml2vlf maintainers <veskxml2vlf@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
