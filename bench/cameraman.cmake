# cameraman_bench: the auto-framing node's process() per 1280 x 720 frame on the
# OpenCL device (inactive; active without, and with, detection) against a bare
# Roi8 of the same rectangle in the same run.
tessik_bench(NAME cameraman_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cameraman_bench.cpp
  DEPS tessik_pipeline tessik_facedetector tessik_opencl tessik_image tessik_log opencv_core opencv_imgproc
       opencv_imgcodecs)
