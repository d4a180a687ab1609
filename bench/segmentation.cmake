# Person segmentation: segment() per call at 1280x720 against the model's
# invoke alone, and the person crop's kernels (Threshold + FindIdx + Crop)
# against the OpenCV equivalent on the host.
tessik_bench(NAME segmentation_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/segmentation_bench.cpp
  DEPS tessik_segmentation tessik_runtime tessik_opencl tessik_image tessik_bus opencv_core opencv_imgproc
       opencv_imgcodecs)
