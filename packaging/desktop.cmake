# Installation of the Linux program beyond its own files: the menu entry, the software-centre entry, the
# manual pages and the package's documents. Included from the root CMakeLists.txt once the program's targets
# exist and before the tests, which check these files (KELO_METAINFO, KELO_MAN_PAGES, KELO_APPSTREAM_ID).
if(WIN32 OR NOT TARGET kelo)
  return()
endif()

option(KELO_INSTALL_PACKAGE_DOCS "Install debian/copyright and debian/changelog into share/doc/kelo (dh does it itself)"
       ON)

# The menu entry, named by the application id (KELO_APP_ID, the root CMakeLists.txt), as desktop
# notifications and the session's window matching need. A single main window is declared with the key of
# version 1.5 of the desktop entry format where the validator knows it (Debian 13), else with GNOME's
# earlier key, which GNOME's shell reads as well.
set(KELO_DESKTOP_VERSION 1.4)
set(KELO_DESKTOP_SINGLE_WINDOW "X-GNOME-SingleWindow=true")
find_program(KELO_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(KELO_DESKTOP_FILE_VALIDATE)
  set(_probe ${PROJECT_BINARY_DIR}/packaging/probe-1.5.desktop)
  file(WRITE ${_probe} "[Desktop Entry]\nType=Application\nVersion=1.5\nName=probe\nExec=true\nSingleMainWindow=true\n")
  execute_process(COMMAND ${KELO_DESKTOP_FILE_VALIDATE} ${_probe} RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE ${_probe})
  if(_probe_result EQUAL 0)
    set(KELO_DESKTOP_VERSION 1.5)
    set(KELO_DESKTOP_SINGLE_WINDOW "SingleMainWindow=true\nX-GNOME-SingleWindow=true")
  endif()
endif()
set(KELO_DESKTOP_FILE ${PROJECT_BINARY_DIR}/packaging/${KELO_APP_ID}.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelo.desktop.in ${KELO_DESKTOP_FILE} @ONLY NEWLINE_STYLE UNIX)
# The reminder's own entry, hidden from the menu: the session shows its notification under this name.
set(KELO_REMINDER_DESKTOP_FILE ${PROJECT_BINARY_DIR}/packaging/${KELO_APP_ID}.Reminder.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelo-reminder.desktop.in ${KELO_REMINDER_DESKTOP_FILE} COPYONLY)
install(FILES ${KELO_DESKTOP_FILE} ${KELO_REMINDER_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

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

# The software-centre entry (AppStream), named by the application id (KELO_APP_ID, the root CMakeLists.txt).
set(KELO_APPSTREAM_ID ${KELO_APP_ID})
set(KELO_METAINFO ${PROJECT_BINARY_DIR}/packaging/${KELO_APPSTREAM_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelo.metainfo.xml.in ${KELO_METAINFO} @ONLY)
install(FILES ${KELO_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual pages: scdoc sources in docs/man/, rendered and compressed (without a time stamp) at build time.
find_program(KELO_SCDOC scdoc)
if(NOT KELO_SCDOC)
  message(FATAL_ERROR "scdoc (Debian package scdoc) is needed to render the manual pages; tools/setup.sh "
                      "installs it")
endif()
set(KELO_MAN_PAGES kelo kelo-pack kelo-install-course kelo-remind)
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

