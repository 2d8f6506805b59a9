# The Windows program's own resources besides the version record: the icon (48, 32 and 16 pixels at 32
# bits, drawn at build time by win32/make_icon.cpp) and the manifest (common controls 6, per-monitor DPI awareness, asInvoker).
#   kelo_add_windows_resources(<target>)  gives an executable the icon and the manifest.
include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(make_kelo_icon win32/make_icon.cpp)
endif()
kelo_host_tool(_kelo_icon_gen make_kelo_icon)

set(KELO_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/win32/kelo.ico)
set(KELO_MANIFEST_FILE ${CMAKE_CURRENT_SOURCE_DIR}/win32/kelo.manifest)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/win32)
add_custom_command(OUTPUT ${KELO_ICON_FILE}
  COMMAND ${_kelo_icon_gen} ${KELO_ICON_FILE}
  DEPENDS ${_kelo_icon_gen_DEPENDS} ${CMAKE_CURRENT_SOURCE_DIR}/win32/make_icon.cpp
  COMMENT "Drawing the program icon"
  VERBATIM)
add_custom_target(kelo_icon_file DEPENDS ${KELO_ICON_FILE})

set(_kelo_rc ${CMAKE_CURRENT_BINARY_DIR}/win32/kelo.rc)
configure_file(win32/kelo.rc.in ${_kelo_rc} @ONLY)
set_source_files_properties(${_kelo_rc} PROPERTIES OBJECT_DEPENDS "${KELO_ICON_FILE};${KELO_MANIFEST_FILE}")
add_library(kelo_windows_resources OBJECT ${_kelo_rc})
add_dependencies(kelo_windows_resources kelo_icon_file)

function(kelo_add_windows_resources target)
  target_link_libraries(${target} PRIVATE kelo_windows_resources)
endfunction()
