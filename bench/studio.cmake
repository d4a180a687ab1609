# studio_bench: the whole program (tessik_studio with the synthetic camera
# filming the portrait, and a stored profile) on the cores given, against a
# reference doing the same frame work in the bench's own process on the same
# cores (OpenCV and the project's model runtime); with --check, the real-time
# check of scripts/bench --check. Not a test: run it by hand or from scripts/bench.
tessik_bench(NAME studio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/studio_bench.cpp
  DEPS tessik_vcam tessik_platform_capture tessik_facedetector tessik_segmentation tessik_runtime
       opencv_core opencv_imgproc opencv_imgcodecs)
target_compile_definitions(studio_bench PRIVATE TESSIK_STUDIO_EXE="$<TARGET_FILE:tessik_studio>")
add_dependencies(studio_bench tessik_studio)
