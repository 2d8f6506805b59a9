# The per-user Windows installer, made with NSIS (Debian's nsis, makensis) from the Windows build's files:
#   kelo_installer  ->  ${CMAKE_BINARY_DIR}/KELO-<version>-setup.exe
# It carries the installation folder's tree, laid out as an installed prefix, so the program finds its player
# relative to its bin\ folder as on Linux:
#   bin\kelo.exe
#   share\kelo\player\          the page, with Ruffle's files in ruffle\ and the device fonts in fonts\
#   share\kelo\self-test\       the self-test course (kelo.exe --self-test), sealed by the host build below
#   share\doc\kelo\copyright    the licences
# and the demo course, which the installer writes into the data folder (kelo.nsi says when). The demo course
# is written by tools/demo-course built for the build machine (a separate build of this source tree with
# the host's compiler), or taken from KELO_WINDOWS_DEMO_COURSE_DIR.
if(NOT WIN32)
  return()
endif()
option(KELO_WINDOWS_INSTALLER "Make the Windows installer (kelo_installer, part of the build; needs makensis)" ON)
if(NOT KELO_WINDOWS_INSTALLER)
  return()
endif()
find_program(KELO_MAKENSIS makensis)
if(NOT KELO_MAKENSIS)
  message(FATAL_ERROR "makensis (Debian's nsis) is needed for the Windows installer: run tools/setup.sh "
                      "--windows, or configure with -DKELO_WINDOWS_INSTALLER=OFF to build without it.")
endif()

set(KELO_WINDOWS_DEMO_COURSE_DIR "" CACHE PATH
    "A demo course already written by kelo-demo-course to put into the installer (empty: written here)")
# The device fonts the page offers to movies: those the Windows backend names (backends/win32, Debian's
# fonts-dejavu-core), with their licence.
get_directory_property(_kelo_font_paths DIRECTORY ${PROJECT_SOURCE_DIR}/backends/win32 DEFINITION _kelo_font_paths)
if(NOT _kelo_font_paths)
  message(FATAL_ERROR "backends/win32/CMakeLists.txt names no device fonts (_kelo_font_paths)")
endif()
set(KELO_WINDOWS_FONT_LICENCE /usr/share/doc/fonts-dejavu-core/copyright CACHE FILEPATH "The fonts' licence")

set(_kelo_inst ${CMAKE_BINARY_DIR}/installer)
# The program's icon, drawn by resources/win32.cmake, is the installer's too.
get_directory_property(_kelo_icon DIRECTORY ${PROJECT_SOURCE_DIR}/resources DEFINITION KELO_ICON_FILE)
set(_kelo_setup ${CMAKE_BINARY_DIR}/KELO-${PROJECT_VERSION}-setup.exe)
set(KELO_WINDOWS_INSTALLER_FILE ${_kelo_setup} CACHE INTERNAL "The Windows installer")

# The demo course.
set(_kelo_course_names KELO_keys.ini base1.db base2.db base3.db base4.db base6.db base7.db base8.db base9.db
                       base10.db base11.db base12.db base13.db base14.db base15.db)
if(KELO_WINDOWS_DEMO_COURSE_DIR)
  set(_kelo_course_dir ${KELO_WINDOWS_DEMO_COURSE_DIR})
  set(_kelo_course_target "")
else()
  include(ExternalProject)
  set(_kelo_course_build ${_kelo_inst}/host-course)
  set(_kelo_course_dir ${_kelo_course_build}/demo-course)
  list(TRANSFORM _kelo_course_names PREPEND ${_kelo_course_dir}/ OUTPUT_VARIABLE _kelo_course_byproducts)
  ExternalProject_Add(kelo_host_demo_course
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_kelo_course_build}
    # The host's own compilers, no toolchain file; only what the course generator needs. Its warnings are
    # the Linux builds' to hold to (GCC 12 at -O3 warns of a string it cannot see initialised in its
    # designated initialisers), so they do not stop the installer.
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++ -DKELO_GTK=OFF
               -DKELO_TESTS=OFF -DKELO_WERROR=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target demo_course selftest_course
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_kelo_course_byproducts} ${_kelo_course_build}/share/kelo/self-test/selftest.db
                     ${_kelo_course_build}/share/kelo/self-test/KELO_keys.ini)
  set(_kelo_course_target kelo_host_demo_course)
  # The self-test course (kelo.exe --self-test), sealed by the same host build, beside the player.
  set(_kelo_selftest_dir ${_kelo_course_build}/share/kelo/self-test)
endif()
list(TRANSFORM _kelo_course_names PREPEND ${_kelo_course_dir}/ OUTPUT_VARIABLE _kelo_course_files)

if(NOT KELO_PAGE_FILES OR NOT KELO_RUFFLE_PATHS)
  message(FATAL_ERROR "The player page's files are not known here (webplayer/CMakeLists.txt names them)")
endif()

# What goes into the installation folder: "destination<TAB>source" lines.
set(_kelo_manifest "bin/kelo.exe\t$<TARGET_FILE:kelo>\n")
foreach(page IN LISTS KELO_PAGE_FILES)
  string(APPEND _kelo_manifest "${KELO_PLAYER_INSTALL_DIR}/${page}\t${KELO_WEB_PAGE_DIR}/${page}\n")
  list(APPEND _kelo_sources ${KELO_WEB_PAGE_DIR}/${page})
endforeach()
file(GLOB _kelo_ruffle_licences ${KELO_RUFFLE_DIR_ABSOLUTE}/LICENSE*)
foreach(path IN LISTS KELO_RUFFLE_PATHS _kelo_ruffle_licences)
  get_filename_component(name ${path} NAME)
  string(APPEND _kelo_manifest "${KELO_PLAYER_INSTALL_DIR}/ruffle/${name}\t${path}\n")
  list(APPEND _kelo_sources ${path})
endforeach()
foreach(path IN LISTS _kelo_font_paths)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "The font ${path} is missing (Debian's fonts-dejavu-core)")
  endif()
  get_filename_component(name ${path} NAME)
  string(APPEND _kelo_manifest "${KELO_PLAYER_INSTALL_DIR}/fonts/${name}\t${path}\n")
  list(APPEND _kelo_sources ${path})
endforeach()
string(APPEND _kelo_manifest "${KELO_PLAYER_INSTALL_DIR}/fonts/COPYING.txt\t${KELO_WINDOWS_FONT_LICENCE}\n")
string(APPEND _kelo_manifest "share/doc/kelo/copyright.txt\t${PROJECT_SOURCE_DIR}/debian/copyright\n")
if(_kelo_selftest_dir)
  foreach(name selftest.db KELO_keys.ini)
    string(APPEND _kelo_manifest "share/kelo/self-test/${name}\t${_kelo_selftest_dir}/${name}\n")
    list(APPEND _kelo_sources ${_kelo_selftest_dir}/${name})
  endforeach()
endif()
list(APPEND _kelo_sources ${KELO_WINDOWS_FONT_LICENCE} ${PROJECT_SOURCE_DIR}/debian/copyright)
file(GENERATE OUTPUT ${_kelo_inst}/manifest.txt CONTENT "${_kelo_manifest}")

# The staged tree and the NSIS lists made from it, then the installer.
set(_kelo_generated ${_kelo_inst}/nsis/files.nsh ${_kelo_inst}/nsis/unfiles.nsh ${_kelo_inst}/nsis/course.nsh
                    ${_kelo_inst}/nsis/size.nsh)
add_custom_command(OUTPUT ${_kelo_generated}
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${_kelo_inst}/manifest.txt -DSTAGE=${_kelo_inst}/stage -DSTRIP=${CMAKE_STRIP}
          -DCOURSE_DIR=${_kelo_course_dir} "-DCOURSE_NAMES=${_kelo_course_names}" -DOUT=${_kelo_inst}/nsis
          -P ${CMAKE_CURRENT_LIST_DIR}/stage.cmake
  DEPENDS kelo ${_kelo_inst}/manifest.txt ${_kelo_sources} ${_kelo_course_files} ${_kelo_course_target}
          ${CMAKE_CURRENT_LIST_DIR}/stage.cmake
  COMMENT "Staging the Windows installer's files"
  VERBATIM)
add_custom_command(OUTPUT ${_kelo_setup}
  COMMAND ${KELO_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DKELO_VERSION=${PROJECT_VERSION} -DKELO_OUTFILE=${_kelo_setup}
          -DKELO_ICON=${_kelo_icon} -DKELO_GENERATED=${_kelo_inst}/nsis -DKELO_SITE_URL=${KELO_PRODUCT_SITE_URL}
          -DKELO_APP_ID=${KELO_APP_ID}
          ${CMAKE_CURRENT_LIST_DIR}/kelo.nsi
  DEPENDS ${_kelo_generated} ${CMAKE_CURRENT_LIST_DIR}/kelo.nsi ${_kelo_icon} kelo_icon_file
  COMMENT "Making the Windows installer ${_kelo_setup}"
  VERBATIM)
add_custom_target(kelo_installer ALL DEPENDS ${_kelo_setup})

# The installer under Wine (tools/test-windows.sh runs the Windows build's tests), with a driver of its
# windows for the interactive run.
if(KELO_TESTS AND BUILD_TESTING)
  add_executable(kelo_installer_driver ${CMAKE_CURRENT_LIST_DIR}/tests/installer_driver.cpp)
  target_link_libraries(kelo_installer_driver PRIVATE user32 kelo_warnings)
  target_link_options(kelo_installer_driver PRIVATE -municode -static)
  add_test(NAME win32.installer
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/installer.sh ${_kelo_setup} ${_kelo_inst}/stage
                   ${_kelo_course_dir} $<TARGET_FILE:kelo_installer_driver> ${_kelo_inst}/test)
  set_tests_properties(win32.installer PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
  # kelo.exe --self-test with the stand-in WebView2 runtime, in an installation laid out as this one.
  if(_kelo_selftest_dir)
    add_test(NAME win32.selftest
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/win32/selftest.sh $<TARGET_FILE:kelo>
                     $<TARGET_FILE:kelo_webview2_standin> $<TARGET_FILE:win_driver> ${KELO_PLAYER_BUILD_DIR}
                     ${_kelo_selftest_dir} ${CMAKE_BINARY_DIR}/tests/win32/selftest)
    set_tests_properties(win32.selftest PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
  endif()
endif()
