# nodes_bench: each effect node at 1080p on the OpenCL device against its own
# kernels, uploads and renders called directly in the same run, and the whole
# effect chain's frame time and latency against the sum of those.
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(rlottie REQUIRED)
tessik_bench(NAME nodes_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodes_bench.cpp
  DEPS tessik_pipeline tessik_opencl tessik_image tessik_bus opencv_core opencv_imgproc
       opencv_imgcodecs Qt6::Gui rlottie::rlottie)
target_compile_definitions(nodes_bench PRIVATE QT_NO_KEYWORDS)
