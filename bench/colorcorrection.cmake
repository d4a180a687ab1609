# colorcorrection_bench: the colour-correction node's process() per frame on the
# OpenCL device at 720p and 1080p: idle against the pass-through it replaced,
# tuning with a card in view (33 ms of clock per frame) against one download of
# the frame, mean and worst frame.
tessik_bench(NAME colorcorrection_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/colorcorrection_bench.cpp
  DEPS tessik_pipeline tessik_colorcorrection tessik_opencl tessik_image tessik_bus tessik_log opencv_core
       opencv_imgproc opencv_objdetect)
