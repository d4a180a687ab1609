# The preview feed's copy of one frame into a delivered QVideoFrame against a
# memcpy of the frame, and the feed's CPU time against a once-per-frame copy.
find_package(Qt6 REQUIRED COMPONENTS Gui Multimedia)
tessik_bench(NAME preview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cpp
  DEPS tessik_controllers tessik_vcam Qt6::Gui Qt6::Multimedia)
