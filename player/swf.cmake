# The movie rewriter that gives AVM1 movies a host-callable SetVariable (plain C++, no GTK or WebKit).
# The Windows build links zlib statically (Debian's libz-mingw-w64-dev) and has no LZMA library for its
# toolchain: there an LZMA-compressed (ZWS) movie is played as it is, without the bridge.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(LibLZMA)
else()
  find_package(ZLIB REQUIRED)
  find_package(LibLZMA REQUIRED)
endif()

add_library(kelo_player_swf STATIC ${CMAKE_CURRENT_LIST_DIR}/SwfRewriter.cpp)
target_link_libraries(kelo_player_swf PUBLIC kelo_framework PRIVATE ZLIB::ZLIB kelo_warnings)
if(LibLZMA_FOUND)
  target_link_libraries(kelo_player_swf PRIVATE LibLZMA::LibLZMA)
  target_compile_definitions(kelo_player_swf PRIVATE KELO_SWF_LZMA=1)
endif()
