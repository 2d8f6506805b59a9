# Installation of the Linux program beyond its own files: the menu entry, the software-centre entry, the
# manual pages and the package's documents. Included from the root CMakeLists.txt once the program's targets
# exist and before the tests, which check these files (KELO_METAINFO, KELO_MAN_PAGES, KELO_APPSTREAM_ID).
if(WIN32 OR NOT TARGET kelo)
  return()
endif()

option(KELO_INSTALL_PACKAGE_DOCS "Install debian/copyright and debian/changelog into share/doc/kelo (dh does it itself)"
       ON)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/kelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Generated files carry this time, not the build's: SOURCE_DATE_EPOCH when set (dpkg-buildpackage sets it
# from debian/changelog), else the time of the commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KELO_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE KELO_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT KELO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/debian/changelog KELO_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()

# The software-centre entry (AppStream). Its id is the product site's host name reversed
# (kelo.example.org: org.example.kelo).
string(REPLACE "." ";" _kelo_host_parts "${KELO_PRODUCT_SITE_ADDRESS}")
list(REVERSE _kelo_host_parts)
list(JOIN _kelo_host_parts "." KELO_APPSTREAM_ID)
set(KELO_METAINFO ${PROJECT_BINARY_DIR}/packaging/${KELO_APPSTREAM_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelo.metainfo.xml.in ${KELO_METAINFO} @ONLY)
install(FILES ${KELO_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual pages: scdoc sources in docs/man/, rendered and compressed (without a time stamp) at build time.
find_program(KELO_SCDOC scdoc)
if(NOT KELO_SCDOC)
  message(FATAL_ERROR "scdoc (Debian package scdoc) is needed to render the manual pages; tools/setup.sh "
                      "installs it")
endif()
set(KELO_MAN_PAGES kelo kelo-pack kelo-install-course)
set(_kelo_man_files "")
foreach(page IN LISTS KELO_MAN_PAGES)
  set(_src ${PROJECT_SOURCE_DIR}/docs/man/${page}.1.scd)
  set(_out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KELO_SOURCE_DATE_EPOCH}
            sh -c "\"$1\" < \"$2\" | gzip -9n > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"" sh ${KELO_SCDOC} ${_src} ${_out}
    DEPENDS ${_src}
    COMMENT "Rendering the manual page ${page}(1)"
    VERBATIM)
  list(APPEND _kelo_man_files ${_out})
endforeach()
add_custom_target(kelo_man_pages ALL DEPENDS ${_kelo_man_files})
install(FILES ${_kelo_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's documents, the same files the Debian source package has.
if(KELO_INSTALL_PACKAGE_DOCS)
  set(_kelo_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${_kelo_changelog}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"" sh ${PROJECT_SOURCE_DIR}/debian/changelog
            ${_kelo_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(kelo_package_docs ALL DEPENDS ${_kelo_changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${_kelo_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelo)
endif()

