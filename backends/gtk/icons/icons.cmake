# The program's icon for Linux: backends/gtk/icons/kelo.svg, rendered at build time into the XDG icon theme
# layout of the build tree (${KELO_ICONS_BUILD_DIR}/<size>x<size>/apps/kelo.png, scalable/apps/kelo.svg)
# and installed in the same layout under share/icons/hicolor. Included from backends/gtk/CMakeLists.txt.
set(KELO_ICON_SIZES 48 32 16)
set(KELO_ICONS_BUILD_DIR ${PROJECT_BINARY_DIR}/icons/hicolor)
set(KELO_ICONS_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(_kelo_icon_svg ${CMAKE_CURRENT_LIST_DIR}/kelo.svg)

find_program(KELO_RSVG_CONVERT rsvg-convert)
if(NOT KELO_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin) is needed to render the program's icon; "
                      "tools/setup.sh installs it")
endif()

set(_kelo_icon_files ${KELO_ICONS_BUILD_DIR}/scalable/apps/kelo.svg)
add_custom_command(OUTPUT ${KELO_ICONS_BUILD_DIR}/scalable/apps/kelo.svg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELO_ICONS_BUILD_DIR}/scalable/apps
  COMMAND ${CMAKE_COMMAND} -E copy ${_kelo_icon_svg} ${KELO_ICONS_BUILD_DIR}/scalable/apps/kelo.svg
  DEPENDS ${_kelo_icon_svg}
  VERBATIM)
install(FILES ${_kelo_icon_svg} DESTINATION ${KELO_ICONS_INSTALL_DIR}/scalable/apps)
foreach(size IN LISTS KELO_ICON_SIZES)
  set(_dir ${KELO_ICONS_BUILD_DIR}/${size}x${size}/apps)
  add_custom_command(OUTPUT ${_dir}/kelo.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${KELO_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${_dir}/kelo.png.tmp
            ${_kelo_icon_svg}
    COMMAND ${CMAKE_COMMAND} -E rename ${_dir}/kelo.png.tmp ${_dir}/kelo.png
    DEPENDS ${_kelo_icon_svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND _kelo_icon_files ${_dir}/kelo.png)
  install(FILES ${_dir}/kelo.png DESTINATION ${KELO_ICONS_INSTALL_DIR}/${size}x${size}/apps)
endforeach()
add_custom_target(kelo_icons ALL DEPENDS ${_kelo_icon_files})
