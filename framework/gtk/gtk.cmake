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

# Where the player's page, the emulator and the icons are found: installed, relative to the executable,
# and in the source and build trees for a program run from its build folder.
set(KELO_PLAYER_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/kelo/player)
file(RELATIVE_PATH _kelo_player_rel ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELO_PLAYER_INSTALL_DIR})
file(RELATIVE_PATH _kelo_icons_rel ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELO_ICONS_INSTALL_DIR})
target_compile_definitions(kelo_player_assets PRIVATE
  KELO_PLAYER_INSTALL_RELATIVE="${_kelo_player_rel}"
  KELO_PLAYER_WEB_SOURCE_DIR="${_kelo_player_web}"
)
target_compile_definitions(kelo_gtk PRIVATE
  KELO_ICONS_INSTALL_RELATIVE="${_kelo_icons_rel}"
  KELO_ICONS_BUILD_DIR="${KELO_ICONS_BUILD_DIR}"
)

# The page and the emulator's files (fetched into player/web/node_modules by tools/setup.sh).
install(FILES ${_kelo_player_web}/player.html ${_kelo_player_web}/shared-audio.js ${_kelo_player_web}/paint.js
              ${_kelo_player_web}/player.js
        DESTINATION ${KELO_PLAYER_INSTALL_DIR})
install(DIRECTORY ${_kelo_player_web}/node_modules/@ruffle-rs/ruffle/ DESTINATION ${KELO_PLAYER_INSTALL_DIR}/ruffle
        FILES_MATCHING PATTERN "*.js" PATTERN "*.wasm" PATTERN "LICENSE*")
