# The program's version record as the program reads it: the block parser (every platform). The reader of the
# record out of an executable file is the framework's port (framework/VersionRecord.h: the ELF section in
# posix/, the Windows version functions in win32/).
add_library(kelo_version_info STATIC VersionInfo.cpp)
target_link_libraries(kelo_version_info PUBLIC kelo_framework PRIVATE kelo_warnings)
