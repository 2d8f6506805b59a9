# The progress file KELO_step.ini (LoadProgress, SaveProgress).
add_library(kelo_progress STATIC ${CMAKE_CURRENT_LIST_DIR}/Progress.cpp)
target_link_libraries(kelo_progress PUBLIC kelo_framework PRIVATE kelo_warnings)
