# The frame's way out of the GPU (upload + RGB->NV12 + download at 1080p and
# 2160p) and the core kernels against the OpenCV CPU functions doing the same job.
tessik_bench(NAME opencl_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/opencl_bench.cpp
  DEPS tessik_opencl tessik_image tessik_bus opencv_core opencv_imgproc)
