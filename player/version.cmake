# The program's version record as the program reads it: the block parser (every platform) and the reader of
# the record out of an executable file (a port: the ELF section here; the Windows version functions on Windows).
add_library(kelo_version_info STATIC VersionInfo.cpp)
if(WIN32)
  target_sources(kelo_version_info PRIVATE win32/VersionRecordWin32.cpp)
  target_link_libraries(kelo_version_info PRIVATE version)
else()
  target_sources(kelo_version_info PRIVATE ElfSection.cpp VersionRecordElf.cpp)
endif()
target_link_libraries(kelo_version_info PUBLIC kelo_framework PRIVATE kelo_warnings)
