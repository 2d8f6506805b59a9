# The Win32 backend and the Flash ActiveX host (kelo_win32). Included from framework/CMakeLists.txt on Windows.
set(_kelo_player_win32 ${PROJECT_SOURCE_DIR}/player/win32)

add_library(kelo_win32 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Win32Platform.cpp
  ${_kelo_player_win32}/FlashPlayer.cpp
)
target_link_libraries(kelo_win32 PUBLIC kelo_framework ole32 oleaut32 uuid shell32 comctl32 user32 gdi32
                                 PRIVATE kelo_warnings)
target_link_libraries(kelo_framework PUBLIC user32 kernel32)
