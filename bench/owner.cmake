# owner_bench: the pipeline owner's whole chain at 1080p against the main road
# alone (camera node -> virtual camera node) in the same run, as ratios.
tessik_bench(NAME owner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/owner_bench.cpp
  DEPS tessik_backend tessik_pipeline tessik_vcam tessik_platform_capture tessik_bus opencv_core)
