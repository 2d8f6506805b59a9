# The program's version record, generated at build time from version/version.ini:
#   version/kelo_version.bin   the binary VS_VERSIONINFO record
#   version/kelo_version.rc    the VERSIONINFO block of a resource script (Windows builds)
#   version/kelo_version_section.cpp   the record as the ELF section .kelo_version (other builds)
# kelo_add_version_record(<target>) gives an executable the record.

add_library(kelo_version_writer STATIC version/VersionRecordWriter.cpp)
target_link_libraries(kelo_version_writer PUBLIC kelo_framework PRIVATE kelo_warnings)

add_executable(make_version_record version/make_version_record.cpp)
target_link_libraries(make_version_record PRIVATE kelo_version_writer kelo_warnings)

set(_kelo_version_out ${CMAKE_CURRENT_BINARY_DIR}/version)
set(KELO_VERSION_RECORD_BIN ${_kelo_version_out}/kelo_version.bin CACHE INTERNAL "The generated version record")
set(KELO_VERSION_RECORD_RC ${_kelo_version_out}/kelo_version.rc CACHE INTERNAL "The generated VERSIONINFO block")
set(_kelo_version_section ${_kelo_version_out}/kelo_version_section.cpp)

# A cross build runs the generator built for the build machine (host.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)
kelo_host_tool(_kelo_version_gen make_version_record)

file(MAKE_DIRECTORY ${_kelo_version_out})
add_custom_command(
  OUTPUT ${KELO_VERSION_RECORD_BIN} ${KELO_VERSION_RECORD_RC} ${_kelo_version_section}
  COMMAND ${_kelo_version_gen} ${CMAKE_CURRENT_SOURCE_DIR}/version/version.ini ${KELO_VERSION_RECORD_BIN}
          ${KELO_VERSION_RECORD_RC} ${_kelo_version_section}
  DEPENDS ${_kelo_version_gen_DEPENDS} ${CMAKE_CURRENT_SOURCE_DIR}/version/version.ini
  COMMENT "Generating the version record"
  VERBATIM)
add_custom_target(kelo_version_files DEPENDS ${KELO_VERSION_RECORD_BIN} ${KELO_VERSION_RECORD_RC})

# The record as an object that an executable links: a resource on Windows, an ELF section elsewhere.
if(WIN32)
  enable_language(RC)
  add_library(kelo_version_record OBJECT ${KELO_VERSION_RECORD_RC})
else()
  add_library(kelo_version_record OBJECT ${_kelo_version_section})
endif()
add_dependencies(kelo_version_record kelo_version_files)

# kelo_add_version_record(<target>): embeds the program's version record into the executable <target>.
function(kelo_add_version_record target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "kelo_add_version_record: ${target} is not an executable")
  endif()
  target_link_libraries(${target} PRIVATE kelo_version_record)
endfunction()
