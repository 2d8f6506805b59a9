# The GTK 3 backend and the WebKit player (kelo_gtk). Included from framework/CMakeLists.txt when KELO_GTK is ON.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELO_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(KELO_WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1)

set(_kelo_player_gtk ${PROJECT_SOURCE_DIR}/player/gtk)
set(_kelo_player_web ${PROJECT_SOURCE_DIR}/player/web)

# The player's files and the emulator's configuration: plain C++, tested without a display.
add_library(kelo_player_assets STATIC ${_kelo_player_gtk}/PlayerAssets.cpp)
target_link_libraries(kelo_player_assets PUBLIC kelo_framework PRIVATE kelo_warnings)

add_library(kelo_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/GtkPlatform.cpp
  ${_kelo_player_gtk}/WebKitPlayer.cpp
)
target_link_libraries(kelo_gtk PUBLIC kelo_framework kelo_player_swf kelo_player_assets PkgConfig::KELO_GTK3
                               PkgConfig::KELO_WEBKIT PRIVATE kelo_warnings)

# The icon, rendered into the build tree and installed under share/icons/hicolor (KELO_ICONS_BUILD_DIR,
# KELO_ICONS_INSTALL_DIR).
include(${PROJECT_SOURCE_DIR}/resources/icons/icons.cmake)
add_dependencies(kelo_gtk kelo_icons)

# The emulator's files are an input of the build: the folder named here (by default the Ruffle release that
# player/web/package-lock.json pins, fetched by tools/setup.sh). Its *.js and *.wasm files are what the
# player serves; the list is compiled into the program, so the program never parses the minified loader.
set(KELO_RUFFLE_DIR ${_kelo_player_web}/node_modules/@ruffle-rs/ruffle CACHE PATH
    "Folder of the Ruffle emulator's files (ruffle.js, its code chunks and WebAssembly modules)")
get_filename_component(_kelo_ruffle_dir "${KELO_RUFFLE_DIR}" ABSOLUTE)
file(GLOB _kelo_ruffle_names CONFIGURE_DEPENDS RELATIVE ${_kelo_ruffle_dir} ${_kelo_ruffle_dir}/*.js
     ${_kelo_ruffle_dir}/*.wasm)
list(FILTER _kelo_ruffle_names INCLUDE REGEX "\\.(js|wasm)$")
list(SORT _kelo_ruffle_names)
set(_kelo_ruffle_wasm ${_kelo_ruffle_names})
list(FILTER _kelo_ruffle_wasm INCLUDE REGEX "\\.wasm$")
if(NOT "ruffle.js" IN_LIST _kelo_ruffle_names OR NOT _kelo_ruffle_wasm)
  message(FATAL_ERROR "The Ruffle emulator's files are not in ${_kelo_ruffle_dir}: it needs ruffle.js and "
                      "its WebAssembly (*.wasm). Run tools/setup.sh (npm ci in player/web) to fetch the pinned "
                      "release, or name another folder with -DKELO_RUFFLE_DIR=DIR.")
endif()
set(_kelo_ruffle_list "")
set(_kelo_ruffle_paths "")
foreach(name IN LISTS _kelo_ruffle_names)
  string(APPEND _kelo_ruffle_list "    \"${name}\",\n")
  list(APPEND _kelo_ruffle_paths ${_kelo_ruffle_dir}/${name})
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kelo_player/RuffleFiles.inc
     CONTENT "// Made by framework/gtk/gtk.cmake from the files in KELO_RUFFLE_DIR.\n${_kelo_ruffle_list}" @ONLY)
target_include_directories(kelo_player_assets PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kelo_player)

# The installed program looks for its player and its icons only relative to its own bin/ folder. The build
# tree is laid out the same way around app/ (share/kelo/player and share/icons/hicolor, links into the
# source and build trees), so a program run from its build folder finds them by the same rule and no
# binary carries a path of the machine it was built on.
set(KELO_PLAYER_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/kelo/player)
file(RELATIVE_PATH _kelo_player_rel ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELO_PLAYER_INSTALL_DIR})
file(RELATIVE_PATH _kelo_icons_rel ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELO_ICONS_INSTALL_DIR})
target_compile_definitions(kelo_player_assets PRIVATE KELO_PLAYER_INSTALL_RELATIVE="${_kelo_player_rel}")
target_compile_definitions(kelo_gtk PRIVATE KELO_ICONS_INSTALL_RELATIVE="${_kelo_icons_rel}")

cmake_path(ABSOLUTE_PATH _kelo_player_rel BASE_DIRECTORY ${PROJECT_BINARY_DIR}/app NORMALIZE
           OUTPUT_VARIABLE _kelo_player_stage)
cmake_path(ABSOLUTE_PATH _kelo_icons_rel BASE_DIRECTORY ${PROJECT_BINARY_DIR}/app NORMALIZE
           OUTPUT_VARIABLE _kelo_icons_stage)
cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${_kelo_player_stage}" NORMALIZE _kelo_player_inside)
cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${_kelo_icons_stage}" NORMALIZE _kelo_icons_inside)
if(_kelo_player_inside AND _kelo_icons_inside)
  set(KELO_PLAYER_BUILD_DIR ${_kelo_player_stage})
  file(MAKE_DIRECTORY ${KELO_PLAYER_BUILD_DIR})
  foreach(page player.html shared-audio.js player.js)
    file(CREATE_LINK ${_kelo_player_web}/${page} ${KELO_PLAYER_BUILD_DIR}/${page} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${_kelo_ruffle_dir} ${KELO_PLAYER_BUILD_DIR}/ruffle SYMBOLIC)
  cmake_path(GET _kelo_icons_stage PARENT_PATH _kelo_icons_parent)
  file(MAKE_DIRECTORY ${_kelo_icons_parent})
  if(NOT _kelo_icons_stage STREQUAL KELO_ICONS_BUILD_DIR)
    file(CREATE_LINK ${KELO_ICONS_BUILD_DIR} ${_kelo_icons_stage} SYMBOLIC)
  endif()
else()
  message(WARNING "With CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and CMAKE_INSTALL_DATADIR="
                  "${CMAKE_INSTALL_DATADIR} the build tree cannot be laid out as an installed one: the program "
                  "in ${PROJECT_BINARY_DIR}/app finds its player and icons only once installed.")
  set(KELO_PLAYER_BUILD_DIR "")
endif()
# For the tests and the benchmarks, whose programs lie elsewhere in the build tree.
set(KELO_PLAYER_BUILD_DIR "${KELO_PLAYER_BUILD_DIR}" CACHE INTERNAL "The build tree's player folder")
set(KELO_RUFFLE_DIR_ABSOLUTE "${_kelo_ruffle_dir}" CACHE INTERNAL "KELO_RUFFLE_DIR as an absolute path")

# The page and the emulator's files, with the emulator's licences.
install(FILES ${_kelo_player_web}/player.html ${_kelo_player_web}/shared-audio.js ${_kelo_player_web}/player.js
        DESTINATION ${KELO_PLAYER_INSTALL_DIR})
file(GLOB _kelo_ruffle_licences ${_kelo_ruffle_dir}/LICENSE*)
install(FILES ${_kelo_ruffle_paths} ${_kelo_ruffle_licences} DESTINATION ${KELO_PLAYER_INSTALL_DIR}/ruffle)
