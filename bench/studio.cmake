# studio_bench: the whole program (tessik_studio with the synthetic camera and
# a stored profile) on the cores given, against an OpenCV chain doing the same
# frame work in the bench's own process on the same cores. Not a test: run it
# by hand or from scripts/bench.
tessik_bench(NAME studio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/studio_bench.cpp
  DEPS tessik_vcam tessik_platform_capture opencv_core opencv_imgproc opencv_imgcodecs)
target_compile_definitions(studio_bench PRIVATE TESSIK_STUDIO_EXE="$<TARGET_FILE:tessik_studio>")
add_dependencies(studio_bench tessik_studio)
