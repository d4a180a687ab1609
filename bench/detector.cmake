# The face detector's detect() at 1280 x 720 (default detector and the
# auto-framing chain) and its parts against host references, as fractions of
# a 30 fps frame interval.
tessik_bench(NAME detector_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/detector_bench.cpp
  DEPS tessik_facedetector tessik_opencl tessik_image tessik_log opencv_core opencv_imgproc opencv_imgcodecs)
