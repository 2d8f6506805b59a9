# Where the resource generators come from. In a cross build they are built for the build machine by a
# separate CMake project (host/CMakeLists.txt); otherwise they are ordinary targets of this build.
#   kelo_host_tool(<var> <name>)  sets <var> to the generator's path and <var>_DEPENDS to what builds it.
if(CMAKE_CROSSCOMPILING AND NOT TARGET kelo_host_tools)
  include(ExternalProject)
  set(KELO_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools CACHE INTERNAL "The build machine's generators")
  ExternalProject_Add(kelo_host_tools
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/host
    BINARY_DIR ${KELO_HOST_TOOLS_DIR}
    # The host's own compiler: no toolchain file, no cross compilers from the environment.
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${KELO_HOST_TOOLS_DIR}/make_version_record ${KELO_HOST_TOOLS_DIR}/make_kelo_icon)
endif()

function(kelo_host_tool var name)
  if(CMAKE_CROSSCOMPILING)
    set(${var} ${KELO_HOST_TOOLS_DIR}/${name} PARENT_SCOPE)
    set(${var}_DEPENDS kelo_host_tools PARENT_SCOPE)
  else()
    set(${var} $<TARGET_FILE:${name}> PARENT_SCOPE)
    set(${var}_DEPENDS ${name} PARENT_SCOPE)
  endif()
endfunction()
