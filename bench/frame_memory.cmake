# frame_memory_bench: one 1080p NV12 frame through the shared frame memory
# (the writer's copy into a slot and commit, the reader's open and copy out)
# against a plain memcpy of the same bytes in the same run.
tessik_bench(NAME frame_memory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_memory_bench.cpp
  DEPS tessik_vcam tessik_mapping)
