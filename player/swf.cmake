# The SetVariable bridge: the movie rewriter that gives AVM1 movies a host-callable SetVariable (plain C++,
# no GTK or WebKit), the bridge's policy over the SWF library (swf/).
add_library(kelo_player_swf STATIC ${CMAKE_CURRENT_LIST_DIR}/SwfRewriter.cpp)
target_link_libraries(kelo_player_swf PUBLIC kelo_framework PRIVATE kelo_swf kelo_warnings)
