# What `cmake --install` and `cpack -G DEB` put where:
#   bin/                          veskxml2vlf, vlftool
#   share/veskxml2vlf/            options.ini and the three dictionaries; an
#                                 installed converter finds them through
#                                 ../share/veskxml2vlf/ beside its folder
#   share/man/man1/               veskxml2vlf.1, vlftool.1 (gzipped in the .deb)
#   share/bash-completion/completions/   veskxml2vlf, vlftool
#   share/zsh/vendor-completions/        _veskxml2vlf, _vlftool
#   share/doc/veskxml2vlf/        copyright; in the .deb changelog.gz too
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
install(FILES ${PROJECT_SOURCE_DIR}/doc/completions/zsh/_veskxml2vlf
              ${PROJECT_SOURCE_DIR}/doc/completions/zsh/_vlftool
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its maintainer is the one who builds and ships it:
#   cmake --preset release -DVESK_PACKAGE_MAINTAINER="Name <address>"
# By default DEBFULLNAME and DEBEMAIL, as Debian's packaging tools take them,
# else the project's own address.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(vesk_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(vesk_default_maintainer "veskxml2vlf packager <$ENV{DEBEMAIL}>")
  endif()
else()
  set(vesk_default_maintainer "veskxml2vlf developers <veskxml2vlf@users.noreply.github.com>")
endif()
set(VESK_PACKAGE_MAINTAINER "${vesk_default_maintainer}"
  CACHE STRING "Maintainer field of the Debian package: Name <address>")

# The package is native (version 1.1.0, no Debian revision): its packaging
# is part of the project's sources, so the Debian changelog is changelog.gz.
# Debian's policy wants the manual pages and the changelog gzipped (without a
# time stamp, so that a rebuild gives the same bytes); a plain
# `cmake --install` keeps the pages as they are, as other projects do. CPack
# runs this install step with VESK_DEBIAN_PACKAGE set (see
# CPACK_CUSTOM_INSTALL_VARIABLES below).
string(TIMESTAMP VESK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH if set
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
install(CODE "
  if(VESK_DEBIAN_PACKAGE)
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(COPY \"${PROJECT_BINARY_DIR}/doc/changelog\"
      DESTINATION \"\${root}/${CMAKE_INSTALL_DOCDIR}\")
    foreach(file ${CMAKE_INSTALL_MANDIR}/man1/veskxml2vlf.1 ${CMAKE_INSTALL_MANDIR}/man1/vlftool.1
                 ${CMAKE_INSTALL_DOCDIR}/changelog)
      execute_process(COMMAND gzip -9nf \"\${root}/\${file}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"gzip \${file} failed\")
      endif()
    endforeach()
  endif()
")

set(CPACK_PACKAGE_NAME veskxml2vlf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "convert a disc publisher's catalogue into a film list")
# The long description of the package, wrapped for the Description field.
set(CPACK_PACKAGE_DESCRIPTION
"veskxml2vlf reads a disc publisher's catalogue (a line-oriented CP1251 or
UTF-8 text of releases), finds the audio tracks, translators and releasing
companies in each description with three dictionaries, and writes a
film-list file: binary (format vlf v2.1) or XML.
.
vlftool shows, dumps as JSON, searches, compares and converts film lists,
to CSV, TSV and a self-contained HTML page among other formats.")
set(CPACK_PACKAGE_CONTACT "${VESK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_CUSTOM_INSTALL_VARIABLES VESK_DEBIAN_PACKAGE=1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The completions and the package, tested as shells and Debian's tools see
# them. Once, in the build without sanitizers: neither involves compiled code
# of its own beyond the programs packed.
if(BUILD_TESTING AND NOT VESK_SANITIZE)
  add_test(NAME completion
    COMMAND bash ${PROJECT_SOURCE_DIR}/doc/tests/completions_test.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME package_deb
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/install_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()
