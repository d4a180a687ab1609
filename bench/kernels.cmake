# The effect kernels at 1080p on the OpenCL device against the OpenCV CPU
# function that does the nearest job, and the frame's blur + sharpen + grading chain.
tessik_bench(NAME kernels_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernels_bench.cpp
  DEPS tessik_opencl tessik_image tessik_bus opencv_core opencv_imgproc)
