# The sample callback per frame (MJPG to BGR at 1080p and 2160p on its decoding
# threads and on one, a 2160p camera paced at 30 fps, YUY2 to RGB at 1080p)
# against the plain OpenCV calls on the same bytes; the raw camera's frame
# receiver against calling the camera node directly.
tessik_bench(NAME capture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp
  DEPS tessik_capture tessik_platform_capture tessik_image tessik_bus tessik_backend tessik_pipeline tessik_opencl
       opencv_core opencv_imgproc opencv_imgcodecs)
