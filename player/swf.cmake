# The movie rewriter that gives AVM1 movies a host-callable SetVariable (plain C++, no GTK or WebKit).
find_package(ZLIB REQUIRED)
find_package(LibLZMA REQUIRED)

add_library(kelo_player_swf STATIC ${CMAKE_CURRENT_LIST_DIR}/SwfRewriter.cpp)
target_link_libraries(kelo_player_swf PUBLIC kelo_framework PRIVATE ZLIB::ZLIB LibLZMA::LibLZMA kelo_warnings)
