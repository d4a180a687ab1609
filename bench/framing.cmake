# The per-frame framing step (1, 4 and 16 faces) and the tracker's pairing
# (4 x 4, 16 x 16) against a plain union-and-window loop over the same faces.
tessik_bench(NAME framing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/framing_bench.cpp
  DEPS tessik_facedetector tessik_opencl tessik_image tessik_runtime tessik_log)
